// The chunk classes of AVI files. Each overrides some hooks of Riff_Base, always in the same slot
// order, and adds no data member: what they read goes into Riff_Base::global.
#pragma once

#include <vector>

#include "riff/Riff_Base.h"

class Riff_Position_Map;
struct Riff_Save_Plan;

// Data chunk of "movi": two digits of the stream number, then "db", "dc" (video), "wb" (audio)
// or "pc" (palette change).
inline bool Riff_IsDataChunk(int32u Name) {
    const int16u Suffix = static_cast<int16u>(Name & 0xFFFF);
    return Suffix == CC2("db") || Suffix == CC2("dc") || Suffix == CC2("pc") || Suffix == CC2("wb");
}
// Standard index chunk: "ix##" or "##ix".
inline bool Riff_IsStandardIndex(int32u Name) {
    return (Name >> 16) == CC2("ix") || (Name & 0xFFFF) == CC2("ix");
}
// Index of frames, whose size grows with the length of the recording.
inline bool Riff_IsFrameIndex(int32u Name) {
    return Name == CC4("idx1") || Riff_IsStandardIndex(Name);
}

// Kinds of index damage, bits of Riff_Index_Registry::Damage.
enum : int32u {
    Riff_Index_Damage_idx1_Outside = 1,      // an "idx1" entry outside the first "movi" list
    Riff_Index_Damage_idx1_Partial = 2,      // "idx1" ends with part of an entry
    Riff_Index_Damage_ix_Outside = 4,        // a standard index entry outside every "movi" list
    Riff_Index_Damage_indx_Past_End = 8,     // a super index entry past the end of the file
    Riff_Index_Damage_indx_Other_Stream = 16 // a super index entry at the index of another stream
};

// Checks every entry of the OpenDML indexes once the whole file is read, from their loaded
// contents alone: a super index entry must lie in the file and lead, if to a standard index, to
// one of its stream; each entry of a standard index must lead to bytes inside a "movi" list.
// What does not is recorded in Indexes.Damage; the file, of File_Size bytes, stays readable.
void Riff_Indexes_Check(Riff_Index_Registry& Indexes, int64u File_Size);
// The information line of each kind of index damage of the file, in a fixed order.
std::vector<Text> Riff_Index_Damage_Texts(const Riff_Index_Registry& Indexes);
// Called once the output positions of a save are planned (Map, and New_Size, the size of the file
// after it): throws Riff_Error when the save would move the data that damaged index entries
// point at, or grow the file over an entry past its end; nothing is written then.
void Riff_Index_Damage_Refuse(const Riff_Index_Registry& Indexes, const Riff_Position_Map& Map,
                              int64u New_Size);

// "AVI " and "AVIX" lists and the headers of "hdrl".
// The list classes read a plain chunk that merely carries their id as an unknown chunk: there is
// nothing to parse in it, and its content must be in memory like that of any chunk that may move.
class Riff_AVI_ : public Riff_Base {
public:
    explicit Riff_AVI_(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVIX : public Riff_Base {
public:
    explicit Riff_AVIX(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__hdrl : public Riff_Base {
public:
    explicit Riff_AVI__hdrl(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__hdrl_avih : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_avih(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
};
class Riff_AVI__hdrl_odml : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_odml(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__hdrl_odml_dmlh : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_odml_dmlh(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
};
class Riff_AVI__hdrl_strl : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_strl(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__hdrl_strl_strh : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_strl_strh(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
};
class Riff_AVI__hdrl_strl_strf : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_strl_strf(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
};

// Frame data and indexes.
class Riff_AVI__hdrl_strl_indx : public Riff_Base {
public:
    explicit Riff_AVI__hdrl_strl_indx(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    // Follows the planned positions of a save (see Riff_Plan.h).
    bool Patch(const Riff_Save_Plan& Plan, std::vector<int8u>* Patched) const;
};
class Riff_AVI__movi : public Riff_Base {
public:
    explicit Riff_AVI__movi(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Seek_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;

private:
    // Once digested, a data chunk matters only for the bytes a save copies: Last, the sub-chunk
    // just read, is folded into a placeholder so that millions of frames cost a few objects.
    void Fold_Digested(std::unique_ptr<Riff_Base>& Last);
};
// "rec " list of "movi": the data chunks of one frame grouped together.
class Riff_AVI__movi_rec_ : public Riff_Base {
public:
    explicit Riff_AVI__movi_rec_(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__movi_xxxx : public Riff_Base {
public:
    explicit Riff_AVI__movi_xxxx(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
};
class Riff_AVI__movi___ix : public Riff_Base {
public:
    explicit Riff_AVI__movi___ix(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    // Follows the planned positions of a save (see Riff_Plan.h).
    bool Patch(const Riff_Save_Plan& Plan, std::vector<int8u>* Patched) const;
};
class Riff_AVI__idx1 : public Riff_Base {
public:
    explicit Riff_AVI__idx1(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    // Follows the planned positions of a save (see Riff_Plan.h).
    bool Patch(const Riff_Save_Plan& Plan, std::vector<int8u>* Patched) const;
};

// Metadata chunks.
class Riff_AVI__INFO : public Riff_Base {
public:
    explicit Riff_AVI__INFO(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__INFO_xxxx : public Riff_Base {
public:
    explicit Riff_AVI__INFO_xxxx(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__Tdat : public Riff_Base {
public:
    explicit Riff_AVI__Tdat(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;
};
class Riff_AVI__Tdat_tc_A : public Riff_Base {
public:
    explicit Riff_AVI__Tdat_tc_A(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__Tdat_tc_O : public Riff_Base {
public:
    explicit Riff_AVI__Tdat_tc_O(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__Tdat_rn_A : public Riff_Base {
public:
    explicit Riff_AVI__Tdat_rn_A(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__Tdat_rn_O : public Riff_Base {
public:
    explicit Riff_AVI__Tdat_rn_O(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI___PMX : public Riff_Base {
public:
    explicit Riff_AVI___PMX(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__aXML : public Riff_Base {
public:
    explicit Riff_AVI__aXML(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__iXML : public Riff_Base {
public:
    explicit Riff_AVI__iXML(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
class Riff_AVI__MD5_ : public Riff_Base {
public:
    explicit Riff_AVI__MD5_(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override;
    void Modify_Internal() override;
};
// Filler created by the write engine; never produced by reading.
class Riff_AVI__JUNK : public Riff_Base {
public:
    explicit Riff_AVI__JUNK(Riff_Base* Parent_) : Riff_Base(Parent_) {}
    void Read_Internal() override {}
    void Modify_Internal() override {}
    void Write_Internal() override {}
};
