// One object per chunk of an opened RIFF file; the objects form a tree that mirrors the nesting
// of RIFF and LIST chunks. Reading never loads audio or video data into memory.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/File.h"
#include "foundation/File_Context.h"
#include "foundation/Lists.h"
#include "foundation/Progress_Token.h"
#include "foundation/Result.h"
#include "foundation/Thread.h"
#include "foundation/Types.h"
#include "riff/Riff_Indexes.h"
#include "riff/Riff_Records.h"

class Riff_MD5;
class Riff_MD5_Reader;
struct Riff_Save_Plan;

// Four-character code with the first character in the most significant byte.
constexpr int32u CC4(const char (&Code)[5]) {
    return (static_cast<int32u>(static_cast<unsigned char>(Code[0])) << 24) |
           (static_cast<int32u>(static_cast<unsigned char>(Code[1])) << 16) |
           (static_cast<int32u>(static_cast<unsigned char>(Code[2])) << 8) |
           static_cast<int32u>(static_cast<unsigned char>(Code[3]));
}
constexpr int16u CC2(const char (&Code)[3]) {
    return static_cast<int16u>((static_cast<unsigned>(static_cast<unsigned char>(Code[0])) << 8) |
                               static_cast<unsigned>(static_cast<unsigned char>(Code[1])));
}

// Largest content loaded into memory for one chunk; data of "movi" is never loaded.
constexpr int64u Riff_Content_Size_Max = 0x1000000;
// Lists of this size or more never move when a file is rewritten in place.
constexpr int64u Riff_List_Unmovable_Size = 0x1000000;
// Largest piece of a data chunk fed to its digest between two progress updates.
constexpr int64u Riff_Digest_Buffer_Size = 0x100000;
// Smallest free space a filler chunk can fill: its header.
constexpr int64u Riff_Junk_Size_Min = 8;
// Filler reserved before the first "movi" by a full rewrite, and largest one appended at the end
// of the "AVI " list, so that the next metadata change fits in place.
constexpr int64u Riff_Junk_Reserve = 0x10000;
// An in-place save writing this much or more is done as a full rewrite instead: it holds the
// bytes it writes twice, as they were and as they will be, while a rewrite copies in blocks.
constexpr int64u Riff_InPlace_Bytes_Max = 0x400000;
// Ranges of an in-place save separated by this much or less are written with one call, the bytes
// between them rewritten as they are.
constexpr int64u Riff_InPlace_Gap_Max = 0x10000;
// Largest content of the "AVI " list: its RIFF size field (content + 4) is 32 bits.
constexpr int64u Riff_AVI_Content_Max = 0xFFFFFFF2;
// Largest part of the input file copied by one call, between two progress updates.
constexpr int64u Riff_Copy_Call_Size = 0x4000000;
// Largest value a 32-bit size field can hold.
constexpr int64u Riff_Value_Size_Max = 0xFFFFFFFE;
// A chunk costs the file 8 bytes and us an object with its trace line: bound the objects the tree
// of one file may hold, so that its memory depends on its metadata, not on its size. Real files
// stay far below: frame data folds into placeholders, and an OpenDML file of a terabyte has some
// thousands of lists and standard indexes.
constexpr size_t Riff_Chunks_Count_Max = 50000;
// Bound of the contents loaded into memory over the whole tree, frame indexes apart: room for
// the largest chunk and the headers beside it.
constexpr int64u Riff_Content_Loaded_Max = 0x1100000;
// Bound of the frame indexes ("idx1" and the standard indexes) loaded over the whole tree. They
// grow with the length of a recording, 8 bytes a chunk: about 46 hours at 25 frames a second
// with one audio chunk a frame, so that long captures are not refused.
constexpr int64u Riff_Index_Loaded_Max = 0x4000000;
constexpr int64u Riff_Unknown = static_cast<int64u>(-1);
constexpr size_t Riff_Subs_Pos_End = static_cast<size_t>(-1);

// Where Modify put a changed chunk's change of size, in the order the places are tried. The
// growth of a list goes on to its own list, up to the one whose growth moves what cannot move.
enum class Riff_Placement {
    Same_Place,       // no change of size: the chunk stays as it is
    Filler_After,     // a filler after it (or, for a new chunk, the one it goes in front of)
    Room_Before_movi, // moved (or put) into a filler before the first "movi" list
    End_Of_List,      // its list grows or shrinks
    // The growth moves what cannot move in place (a "movi" list after the chunk, the "AVIX" lists
    // after the "AVI " list): on its own, this change is saved by a full rewrite. The plan of the
    // whole save decides, as another change of the same save may free the room it needs.
    Full_Rewrite,
};

// The one exception of the chunk tree and the write engine: a result that is not Ok, worded
// once (what() gives the user's text); callers act on its code, not on its text.
class Riff_Error : public std::exception {
public:
    explicit Riff_Error(Result Problem_)
        : Problem(std::move(Problem_)), Message(Result_Text(Problem)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    const Result& Get() const { return Problem; }
    static Riff_Error Invalid(const Text& Detail) {
        return Riff_Error(Result(Result::Invalid, Detail));
    }
    static Riff_Error Unsupported(const Text& What) {
        return Riff_Error(Result(Result::Unsupported, What));
    }
    static Riff_Error Refused(const Text& What, Result::then_t Then = Result::Then_Nothing) {
        return Riff_Error(Result(Result::Refused, What, Then));
    }
    Result::code_t Code() const { return Problem.Code; }

private:
    Result Problem;
    Text Message;
};

// The switches of one run that act on every file: set once from the command line and passed
// down whole (batch core, then each file's handler, then its chunk tree).
struct Riff_Options {
    bool Avi2Avix_Reject = false; // carried; nothing transforms files into OpenDML
    bool Overwrite_Reject = false;
    bool NoPadding_Accept = false;
    bool Append = false; // carried; new chunks are placed where the layout allows
    bool MD5_Generate = false;
    bool MD5_Verify = false;
    bool MD5_Embed = false;
    bool MD5_Embed_Overwrite = false;
    // The list of chunks read, kept for the trace report; a batch without it does without.
    bool Trace = true;
};

class Riff_Base {
public:
    struct chunk {
        int32u Name = 0;
        bool IsList = false;
        bool IsRiff = false; // a list read with the id "RIFF" rather than "LIST"
        bool IsVirtual = false;
        std::unique_ptr<int8u[]> Content_Buffer;
        int64u Content_Buffer_Offset = 0;
        int64u Content_Size = 0;
        bool Content_IsModified = false;
        bool Content_IsRemovable = false;
        bool Content_Size_IsModified = false;
        int64u File_In_Position = Riff_Unknown;
        bool Subs_Continue = true;
        bool CanMove = true;

        bool IsFiller() const;
        int64u Header_Size() const { return (IsVirtual || !Name) ? 0 : (IsList ? 12 : 8); }
        // End of the content, padding excluded.
        int64u End() const { return File_In_Position + Header_Size() + Content_Size; }
        // Every field except the content buffer, which stays with its object.
        void Copy_Header(const chunk& From);
    };

    // The per-file record shared by every chunk of a tree, by concern.
    class global {
    public:
        File_Context File;
        Riff_Index_Registry Indexes;
        Riff_Records Records;
        Progress_Token Progress;
        Riff_Options Options;
        // Objects in the tree and bytes of content loaded, against Riff_Chunks_Count_Max,
        // Riff_Content_Loaded_Max and (frame indexes) Riff_Index_Loaded_Max.
        size_t Chunks_Count = 0;
        int64u Content_Loaded = 0;
        int64u Index_Loaded = 0;
        std::ostringstream Trace;
        // Reads the "movi" list being digested; only while the file is read.
        std::unique_ptr<Riff_MD5_Reader> MD5_Reader;
    };

    explicit Riff_Base(Riff_Base* Parent);
    Riff_Base(const Riff_Base&) = delete;
    Riff_Base& operator=(const Riff_Base&) = delete;

    // Hooks, in their fixed slot order.
    virtual ~Riff_Base();
    virtual void Read_Internal();
    virtual void Seek_Internal() {}
    virtual void Modify_Internal() {}
    virtual void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos);
    virtual void Write_Internal() {}

    // Reads this chunk (and the sub-chunks of a list) from the current position of In, which is
    // just after the chunk's header.
    void Read(const chunk& NewChunk);
    bool Read_Header(chunk& NewChunk);
    void Read_Internal_ReadAllInBuffer();
    size_t Subs_Pos_Get(int32u Name) const;
    // The same among the lists only: a plain chunk that merely carries a list's id is not it.
    size_t List_Pos_Get(int32u Name) const;
    // Adds a header-less sub-chunk standing for Size bytes from the current position of In.
    void InsertVirtual(size_t Pos, int64u Size);
    // Counts one more object in the tree; throws past Riff_Chunks_Count_Max.
    void Chunks_Count_Add();

    // Saving. Modify rebuilds the chunk of one changed field from the texts of Global (Level1 0:
    // this chunk itself); the root's Write then plans the save (Riff_Save_Plan) and follows it.
    // Returns where the change of size went, at the outermost list that took it.
    Riff_Placement Modify(int32u Level1, int32u Level2, int32u Level3);
    Riff_Placement Modify_Internal_Subs(int32u Name, int32u Level2, int32u Level3);
    // False when nothing is inserted; Placed says where the new chunk went.
    bool Insert(int32u Name, Riff_Placement& Placed);
    // The first filler from sub-chunk From on with only chunks that can move before it: it
    // absorbs a change of size in front of it so that what follows keeps its place.
    size_t Filler_Near(size_t From) const;
    // Size in the file: header and content, without / with the padding byte of an odd content.
    int64u Size_Get() const { return Chunk.Header_Size() + Chunk.Content_Size; }
    int64u Total_Size_Get() const { return Size_Get() + (Chunk.Content_Size % 2); }
    // The content becomes Size bytes of Value, zero bytes after it; marked rebuilt.
    void Content_Rebuild(const Text& Value, int64u Size);

    // Typed readers and writers on Content_Buffer at Content_Buffer_Offset; none goes past
    // Content_Size.
    int8u Get_L1();
    int16u Get_L2();
    int32u Get_L3();
    int32u Get_L4();
    int64u Get_L8();
    int128u Get_L16();
    int32u Get_C4();
    int128u Get_UUID();
    void Get_String(int64u Length, Text& Value);
    void Put_L1(int8u Value);
    void Put_L2(int16u Value);
    void Put_L3(int32u Value);
    void Put_L4(int32u Value);
    void Put_L8(int64u Value);
    void Put_L16(int128u Value);
    void Put_UUID(int128u Value);
    void Put_String(int64u Length, Text Value);
    void Skip_XX(int64u Count);

    chunk Chunk;
    Riff_Base* Parent;
    std::vector<std::unique_ptr<Riff_Base>> Subs;
    global* Global;

protected:
    // A header-less placeholder standing for Size bytes from Position, copied as they are by a
    // save.
    std::unique_ptr<Riff_Base> Virtual_New(int64u Position, int64u Size);
    // Publishes the reading position as progress; throws when cancellation was requested.
    void Progress_Update();
    // Moves In only when it is not already there (a seek drops the read buffer).
    void In_GoTo(int64u Position);

private:
    // The Width bytes at the cursor, which then advances; none when fewer remain, and the cursor
    // goes to the end of the content.
    const int8u* Content_Take(int64u Width);
    int8u* Content_Room(int64u Width);
    void Trace_Line();
};

// The root of the chunk tree: covers the whole file and owns the per-file record.
class Riff : public Riff_Base {
public:
    Riff();
    ~Riff() override;
    void Read_Internal() override {}
    void Insert_Internal(int32u Name, Riff_Base*& NewChunk, size_t& Subs_Pos) override;

    // Reads the whole file already opened in Global->File.In, whose size is Global->File.Size.
    void Read_File();
    // Writes the changes made by Modify as planned: in place when the layout allows it, otherwise
    // through the temporary file. Throws Riff_Error; In is closed afterwards, and the
    // file written (Write_InPlace, Write_Temporary) is their own. Check, when given, is called on
    // the tree of the written file read again, before a full rewrite replaces the file and before
    // an in-place save is made final (see Riff_Written_Check). The tree keeps its layout as read
    // (its frame indexes released): it is read again after a save.
    // After a full rewrite, returns a descriptor of the new file holding its lock, so that no
    // other run saves over it before the caller has read the saved values back and closed it;
    // -1 after an in-place save.
    int Write(const std::function<Text(Riff& Written)>& Check = {});
    // Name of the temporary file of a full rewrite of the file File_Name (a symbolic link is
    // followed: the file it names is the one replaced).
    static Text Temporary_Name_Get(const Text& File_Name);

private:
    void Write_InPlace(Riff_Save_Plan& Plan, const std::function<Text(Riff& Written)>& Check);
    int Write_Temporary(Riff_Save_Plan& Plan, const std::function<Text(Riff& Written)>& Check);
};
