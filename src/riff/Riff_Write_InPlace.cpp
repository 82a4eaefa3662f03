// Apply in place: only the ranges the plan changes are written, from memory, after the bytes
// they replace are durable in the rollback journal beside the file (foundation/Journal.h); the
// file is then read back (Riff_Write_Check.cpp), and removing the journal commits the save.
// Riff::Write, which chooses this or the rewrite (Riff_Write_Copy.cpp) by the plan, is here too.
#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

#include "foundation/File_Identity.h"
#include "foundation/Journal.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Write.h"

using namespace Riff_Write;

// The bytes the journal of an in-place save of these ranges holds, and its count of regions:
// the runs Write_InPlace makes of them below the old size, and what a shorter file loses.
std::pair<int64u, size_t>
Riff_Write::Journal_Extent(const std::vector<std::pair<int64u, int64u>>& Ranges, int64u Old_Size,
                           int64u New_Size) {
    int64u Bytes = New_Size < Old_Size ? Old_Size - New_Size : 0;
    size_t Regions = Bytes ? 1 : 0;
    int64u Begin = 0, End = 0;
    bool Open = false;
    auto Close = [&]() {
        if (Open && Begin < Old_Size) {
            Bytes += std::min(End, Old_Size) - Begin;
            Regions++;
        }
    };
    for (const auto& Range : Ranges) {
        if (!Open || Range.first > End + Riff_InPlace_Gap_Max) {
            Close();
            Begin = Range.first;
            Open = true;
        }
        End = Range.second;
    }
    Close();
    return {Bytes, Regions};
}

int Riff::Write(const Riff_Values_Check& Check) {
    Riff_Save_Plan Plan = Riff_Save_Plan::Make(*this);
    if (Plan.InPlace) {
        Write_InPlace(Plan, Check);
        return -1;
    }
    return Write_Temporary(Plan, Check);
}

void Riff::Write_InPlace(Riff_Save_Plan& Plan, const Riff_Values_Check& Values_Check) {
    const int64u Old_Size = Global->File.Size;
    const int64u New_Size = Plan.Root.Content_Size;
    File_Identity Read, Opened;
    const bool Read_Known = File_Identity::Of(Global->File.In.Descriptor_Get(), Read);
    Global->File.In.Close();
    File Out;
    if (!Out.Open(Global->File.Name, File::OpenReadWrite))
        throw Riff_Error(Result(Result::Refused, "Can not open input file in read/write mode")
                             .System_Set(errno));
    // Opened by its name again: a file put in its place or written since must not be written
    // from the plan of the one that was read.
    if (!Read_Known || !File_Identity::Of(Out.Descriptor_Get(), Opened) ||
        !Read.Unchanged(Opened)) {
        Out.Close();
        throw Riff_Error::Refused("File changed since it was opened");
    }
    // The journal lies beside one name: a run opening the file by another would not find it.
    if (Opened.Links > 1) {
        Out.Close();
        throw Riff_Error::Refused("File has more than one hard link, it is not changed in place");
    }

    // The runs: planned ranges closer than Riff_InPlace_Gap_Max make one, the bytes between them
    // written again as they are.
    std::vector<Riff_Output::run> Runs;
    for (const auto& Range : Plan.Ranges) {
        if (Runs.empty() || Range.first > Runs.back().End() + Riff_InPlace_Gap_Max) {
            Runs.emplace_back();
            Runs.back().Begin = Range.first;
        }
        Runs.back().New.resize(static_cast<size_t>(Range.second - Runs.back().Begin));
    }
    auto Read_At = [&](int64u Begin, std::vector<int8u>& Bytes) {
        if (!Bytes.empty() && (!Out.GoTo(static_cast<int64s>(Begin), File::FromBeginning) ||
                               Out.Read(Bytes.data(), Bytes.size()) != Bytes.size())) {
            const int Error = Out.Error_Get();
            Out.Close();
            throw Riff_Error(
                Result(Result::Read_Failed, "Can not read input file", Result::Then_Kept)
                    .System_Set(Error));
        }
    };
    for (Riff_Output::run& Run : Runs) {
        Run.Old.resize(
            static_cast<size_t>(std::min(Run.End(), std::max(Old_Size, Run.Begin)) - Run.Begin));
        Read_At(Run.Begin, Run.Old);
        std::copy(Run.Old.begin(), Run.Old.end(), Run.New.begin());
    }
    // The bytes a shorter file loses.
    std::vector<int8u> Cut(New_Size < Old_Size ? static_cast<size_t>(Old_Size - New_Size) : 0);
    Read_At(New_Size, Cut);

    Riff_Output Image(Riff_Output::Memory, nullptr);
    Image.Runs = &Runs;
    write_context W;
    W.In_Size = Global->File.Size;
    W.Progress = &Global->Progress;
    if (Emit(Plan.Root, true, W, Image) != Riff_Output::Done || Image.Position() != New_Size) {
        Out.Close();
        throw Riff_Error(Result(Result::Write_Failed, "Can not write the file", Result::Then_Kept)
                             .Why_Set("the planned bytes do not match the plan"));
    }
    Patches_Release(Plan.Root); // now in the runs

    // A full disk must fail before the first byte of the file is overwritten.
    if (New_Size > Old_Size && !Out.Reserve(Old_Size, New_Size - Old_Size)) {
        const int Code = Out.Error_Get();
        Out.Close();
        if (Code == ENOSPC || Code == EDQUOT)
            throw Riff_Error::Refused("Not enough space for the new size of the file",
                                      Result::Then_Kept);
        throw Riff_Error(Result(Result::Write_Failed, "Can not reserve the new size of the file",
                                Result::Then_Kept)
                             .System_Set(Code));
    }

    // What the change overwrites, durable beside the file before its first byte changes: however
    // the save is stopped from here on, the next opening finds the old file or the new one.
    std::vector<Journal::region> Regions;
    for (const Riff_Output::run& Run : Runs)
        if (!Run.Old.empty())
            Regions.push_back({Run.Begin, Run.Old, Run.New.data(), Run.New.size()});
    if (!Cut.empty())
        Regions.push_back({New_Size, Cut, nullptr, 0});
    const Result Journaled = Journal::Begin(Out, Old_Size, New_Size, Regions);
    if (!Journaled.IsOk()) {
        Out.Close();
        throw Riff_Error(Journaled);
    }

    bool Failed = false;
    for (auto Run = Runs.rbegin(); Run != Runs.rend() && !Failed; ++Run)
        Failed = !Out.Write_At(Run->Begin, Run->New.data(), Run->New.size());
    if (!Failed && New_Size != Old_Size)
        Failed = !Out.Resize(New_Size);
    if (!Failed)
        Failed = !Out.Flush(true);
    if (Failed) {
        // Undone now from the journal, as the next opening would.
        const int Error = Out.Error_Get();
        Out.Close();
        const bool Undone =
            Journal::Recover(Global->File.Name, true).State == Journal::Recover_Undone;
        throw Riff_Error(Result(Result::Write_Failed, "Can not write the file",
                                Undone ? Result::Then_Kept : Result::Then_Undone_Later)
                             .System_Set(Error));
    }
    // Their memory goes back before the check reads the file again.
    std::vector<Riff_Output::run>().swap(Runs);
    std::vector<int8u>().swap(Cut);

    // The file is read back as any file is opened and found as planned before the journal, which
    // still undoes the change, is removed. The frame indexes of this tree are released: the
    // check reads those of the file instead, within the same bound of memory, and the tree is
    // read again after the save.
    Indexes_Release(Global->Indexes);
    std::set<int64u> Written;
    Indexes_Written_Get(Plan.Root, Written);
    auto Undo = [&]() {
        Out.Close();
        return Journal::Recover(Global->File.Name, true).State == Journal::Recover_Undone;
    };
    Text Check_Problem;
    try {
        Check_Problem = Riff_Written_Check(Global->File.Name, Global->Options, Plan.Known_Damage,
                                           Values_Check, Plan.Targets, &Written);
    } catch (...) {
        Undo(); // stopped before a verdict: the file goes back to what it was
        throw;
    }
    if (!Check_Problem.empty())
        throw Riff_Error(Result(Result::Write_Failed, "The saved file failed its check",
                                Undo() ? Result::Then_Kept : Result::Then_Undone_Later)
                             .Why_Set(Check_Problem));

    if (!Out.Close())
        throw Riff_Error(
            Result(Result::Write_Failed, "Can not write the file", Result::Then_Undone_Later)
                .System_Set(Out.Error_Get()));
    const Result Ended = Journal::End(Global->File.Name);
    if (!Ended.IsOk())
        throw Riff_Error(Ended);
}
