// Where the next save of a grown value would write the file: the save's steps up to its plan, on
// a tree of its own, so that the handler is left exactly as it was.
#include <sys/stat.h>

#include "foundation/Journal.h"
#include "handler/Riff_Handler.h"
#include "riff/Riff_Fields.h"
#include "riff/Riff_Plan.h"

namespace {
// The value grown by Grow bytes that every field of its kind can store: digits in plain texts
// (a reel name holds nothing else), spaces after an XML document.
Text Grown(const Riff_Field& Row, Text Value, int64u Grow) {
    Value.append(static_cast<size_t>(Grow), Row.IsXML ? ' ' : '0');
    return Value;
}
} // namespace

Riff_Handler::placement Riff_Handler::Placement_Get(const Text& Field, int64u Grow, rules Rules) {
    placement Result;
    const Riff_Field* Row = Riff_Field::Find(Field);
    if (!Chunks || !File_IsValid) {
        Result.Why = "the file can not be read";
        return Result;
    }
    if (!Row || !Row->Saved || !Row->Chunk) {
        Result.Why = "this field is not handled in AVI files";
        return Result;
    }
    if (Grow > Riff_Content_Size_Max) {
        Result.Why = "the value is too large to be stored (16 MiB at most)";
        return Result;
    }
    // A save refuses a file changed since it was opened, and a plan of another file would say
    // nothing about this one.
    if (Changed_OnDisk()) {
        Result.Kind = Placement_Refused;
        Result.Why = "File changed since it was opened";
        return Result;
    }
    // Nor is a file saved while the journal of an interrupted save is beside it.
    const Text Journal_Name = Journal::Name_Get(FileName_Get());
    struct stat Journal_Status;
    if (lstat(Journal_Name.c_str(), &Journal_Status) == 0) {
        Result.Kind = Placement_Refused;
        Result.Why = "the journal of an interrupted save is beside the file (" + Journal_Name + ")";
        return Result;
    }
    std::unique_ptr<Riff> Fresh = Tree_Read();
    if (!Fresh) {
        Result.Kind = Placement_Refused;
        Result.Why = "File changed since it was opened";
        return Result;
    }
    // The values as they stand, copied: the value set below goes only into the copy.
    for (auto Record : Value_Records)
        if (Chunks->Global->Records.*Record)
            Fresh->Global->Records.*Record =
                std::make_unique<chunk_strings>(*(Chunks->Global->Records.*Record));

    // Everything that Set and the plan may change, put back however this ends.
    struct restore {
        Riff_Handler& H;
        std::unique_ptr<Riff>& Tree;
        const Text Errors, Information, Notices, PerFile_Error, PerFile_Information, IsValid_Errors;
        explicit restore(Riff_Handler& H_, std::unique_ptr<Riff>& Tree_)
            : H(H_), Tree(Tree_), Errors(H.Errors), Information(H.Information), Notices(H.Notices),
              PerFile_Error(H.PerFile_Error), PerFile_Information(H.PerFile_Information),
              IsValid_Errors(H.IsValid_Errors) {
            CriticalSectionLocker Locker(H.Chunks_CS);
            std::swap(H.Chunks, Tree);
        }
        ~restore() {
            {
                CriticalSectionLocker Locker(H.Chunks_CS);
                std::swap(H.Chunks, Tree);
            }
            H.Errors = Errors;
            H.Information = Information;
            H.Notices = Notices;
            H.PerFile_Error = PerFile_Error;
            H.PerFile_Information = PerFile_Information;
            H.IsValid_Errors = IsValid_Errors;
        }
        restore(const restore&) = delete;
        restore& operator=(const restore&) = delete;
    } Restore(*this, Fresh);

    const Text Canonical = Field_Get(Field);
    const size_t Errors_Before = Errors.size();
    if (!Set(Canonical, Grown(*Row, Get(Canonical), Grow), Rules)) {
        // The reason as the handler gives it, without the file's name.
        Text Why = Errors.substr(Errors_Before);
        const Text Prefix = FileName_Get() + ": ";
        if (Why.rfind(Prefix, 0) == 0)
            Why.erase(0, Prefix.size());
        while (!Why.empty() && Why.back() == '\n')
            Why.pop_back();
        Result.Why = Why.empty() ? Text("the value is refused") : Why;
        return Result;
    }
    try {
        Changes_Modify();
        Result.Kind = Riff_Save_Plan::Make(*Chunks).InPlace ? Placement_InPlace : Placement_Rewrite;
    } catch (const std::exception& E) {
        Result.Kind = Placement_Refused;
        Result.Why = E.what();
    }
    return Result;
}
