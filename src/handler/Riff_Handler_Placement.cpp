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
    placement Answer;
    const Riff_Field* Row = Riff_Field::Find(Field);
    if (!Chunks || !File_IsValid) {
        Answer.Why = "the file can not be read";
        return Answer;
    }
    if (!Row || !Row->Saved || !Row->Chunk) {
        Answer.Why = "this field is not handled in AVI files";
        return Answer;
    }
    if (Grow > Riff_Content_Size_Max) {
        Answer.Why = "the value is too large to be stored (16 MiB at most)";
        return Answer;
    }
    // A save refuses a file changed since it was opened, and a plan of another file would say
    // nothing about this one.
    if (Changed_OnDisk()) {
        Answer.Kind = Placement_Refused;
        Answer.Why = "File changed since it was opened";
        return Answer;
    }
    // Nor is a file saved while the journal of an interrupted save is beside it.
    const Text Journal_Name = Journal::Name_Get(FileName_Get());
    struct stat Journal_Status;
    if (lstat(Journal_Name.c_str(), &Journal_Status) == 0) {
        Answer.Kind = Placement_Refused;
        Answer.Why = Result_Text(
            Result(Result::Refused, "the journal of an interrupted save is beside the file")
                .Why_Set(Journal_Name));
        return Answer;
    }
    std::unique_ptr<Riff> Fresh = Tree_Read();
    if (!Fresh) {
        Answer.Kind = Placement_Refused;
        Answer.Why = "File changed since it was opened";
        return Answer;
    }
    // The values as they stand, copied: the value set below goes only into the copy.
    for (auto Record : Value_Records)
        if (Chunks->Global->Records.*Record)
            Fresh->Global->Records.*Record =
                std::make_unique<chunk_strings>(*(Chunks->Global->Records.*Record));

    // Everything that Set and the plan may change, put back however this ends: the messages
    // given meanwhile are dropped, as the log and the report cells are only ever appended to.
    struct restore {
        Riff_Handler& H;
        std::unique_ptr<Riff>& Tree;
        const size_t Log_Count, PerFile_Count;
        const Text IsValid_Errors;
        explicit restore(Riff_Handler& H_, std::unique_ptr<Riff>& Tree_)
            : H(H_), Tree(Tree_), Log_Count(H.Log.size()), PerFile_Count(H.PerFile.size()),
              IsValid_Errors(H.IsValid_Errors) {
            CriticalSectionLocker Locker(H.Chunks_CS);
            std::swap(H.Chunks, Tree);
        }
        ~restore() {
            {
                CriticalSectionLocker Locker(H.Chunks_CS);
                std::swap(H.Chunks, Tree);
            }
            if (H.Log.size() > Log_Count)
                H.Log.erase(H.Log.begin() + static_cast<std::ptrdiff_t>(Log_Count), H.Log.end());
            if (H.PerFile.size() > PerFile_Count)
                H.PerFile.erase(H.PerFile.begin() + static_cast<std::ptrdiff_t>(PerFile_Count),
                                H.PerFile.end());
            H.IsValid_Errors = IsValid_Errors;
        }
        restore(const restore&) = delete;
        restore& operator=(const restore&) = delete;
    } Restore(*this, Fresh);

    const Text Canonical = Field_Get(Field);
    const size_t Log_Before = Log.size();
    if (!Set(Canonical, Grown(*Row, Get(Canonical), Grow), Rules)) {
        // The reason as the handler gives it: the error Set just logged.
        Answer.Why = "the value is refused";
        for (size_t Pos = Log.size(); Pos > Log_Before; Pos--)
            if (Log[Pos - 1].Kind == Kind_Error) {
                Answer.Why = Log[Pos - 1].Line;
                break;
            }
        return Answer;
    }
    try {
        Changes_Modify();
        Answer.Kind = Riff_Save_Plan::Make(*Chunks).InPlace ? Placement_InPlace : Placement_Rewrite;
    } catch (const std::exception& E) {
        Answer.Kind = Placement_Refused;
        Answer.Why = E.what();
    }
    return Answer;
}
