// Writing a plan: Emit walks the planned nodes and writes each chunk to a Riff_Output, which
// only measures what would be written (the plan), lays it into the runs of an in-place save
// (memory), or writes the file of a rewrite. Patched indexes are written from the plan's copy.
#include <algorithm>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/Interrupt.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Write.h"

void (*Riff_Plan_Fault)(int32u Name, char* Content, int64u Size) = nullptr;

namespace {
using Riff_Write::node;
using Riff_Write::write_context;

const int8u Zero_Byte = 0;

bool Write_Code(Riff_Output& Out, int32u Code) {
    char Bytes[4];
    int32u2BigEndian(Bytes, Code);
    return Out.Write(Bytes, 4);
}

bool Write_Size(Riff_Output& Out, int64u Size) {
    char Bytes[4];
    int32u2LittleEndian(Bytes, static_cast<int32u>(Size));
    return Out.Write(Bytes, 4);
}

Riff_Output::result_t Content_Write(const node& N, Riff_Output& Out) {
    const int8u* Bytes =
        N.Index != node::No_Index && Out.Mode != Riff_Output::Plan ? N.Patched.data() : N.Content;
    const size_t Size = static_cast<size_t>(N.Content_Size);
    if (Out.Mode == Riff_Output::Plan || !Riff_Plan_Fault)
        return Out.Write(Bytes, Size) ? Riff_Output::Done : Riff_Output::Failed;
    // The fault seam of the tests spoils a copy: the plan keeps what it planned.
    std::vector<int8u> Copy(Bytes, Bytes + Size);
    Riff_Plan_Fault(N.Name, reinterpret_cast<char*>(Copy.data()), Size);
    return Out.Write(Copy.data(), Size) ? Riff_Output::Done : Riff_Output::Failed;
}

// Data that is not in memory, copied from the input file: several calls, so that the progress
// moves and a cancellation is seen while a large list is copied.
Riff_Output::result_t Data_Copy(const node& N, const write_context& W, Riff_Output& Out) {
    const int64u From = N.In + N.Header;
    for (int64u Done = 0; Done < N.Content_Size;) {
        const int64u Want = std::min(N.Content_Size - Done, Riff_Copy_Call_Size);
        const Riff_Output::result_t Result = Out.Copy(W.In, From + Done, Want);
        if (Result != Riff_Output::Done)
            return Result;
        Done += Want;
        bool Canceled;
        {
            CriticalSectionLocker Locker(W.Progress->CS);
            const int64u Total = W.In_Size;
            W.Progress->Value = Total && Out.Position() < Total
                                    ? static_cast<float32>(static_cast<float64>(Out.Position()) /
                                                           static_cast<float64>(Total))
                                    : 0.99f;
            Canceled = W.Progress->Canceled || Interrupt_Requested();
        }
        if (Canceled)
            return Riff_Output::Canceled;
    }
    return Riff_Output::Done;
}
} // namespace

// Writes N and its sub-chunks as planned. In place, what is already in the file as planned is
// skipped: a header whose size did not change, a content that did not change or move.
Riff_Output::result_t Riff_Write::Emit(const node& N, bool Is_Root, const write_context& W,
                                       Riff_Output& Out) {
    if (!Is_Root && N.Header) {
        bool Written = true;
        if (!W.Temporary && N.In == Out.Position()) {
            if (N.Size_Modified) {
                Out.Skip(4);
                Written = Write_Size(Out, N.Content_Size + (N.IsList ? 4 : 0));
                if (N.IsList)
                    Out.Skip(4);
            } else {
                Out.Skip(N.Header);
            }
        } else if (N.IsList) {
            Written = Write_Code(Out, N.IsRiff ? CC4("RIFF") : CC4("LIST")) &&
                      Write_Size(Out, N.Content_Size + 4) && Write_Code(Out, N.Name);
        } else {
            Written = Write_Code(Out, N.Name) && Write_Size(Out, N.Content_Size);
        }
        if (!Written)
            return Riff_Output::Failed;
    }

    if (!N.Subs.empty()) {
        for (const node& Sub : N.Subs) {
            const Riff_Output::result_t Result = Emit(Sub, false, W, Out);
            if (Result != Riff_Output::Done)
                return Result;
        }
        return Riff_Output::Done;
    }

    if (!W.Temporary && !N.Content_Modified && N.In + N.Header == Out.Position()) {
        Out.Skip(N.Content_Size + N.Content_Size % 2);
        return Riff_Output::Done;
    }
    Riff_Output::result_t Result = Riff_Output::Done;
    if (N.Has_Content && !N.Content) // a filler the plan added
        Result = Out.Zeros(N.Content_Size) ? Riff_Output::Done : Riff_Output::Failed;
    else if (N.Content)
        Result = Content_Write(N, Out);
    else if (N.Content_Size)
        Result = Data_Copy(N, W, Out);
    if (Result != Riff_Output::Done)
        return Result;
    if (N.Content_Size % 2 && !Out.Write(&Zero_Byte, 1))
        return Riff_Output::Failed;
    return Riff_Output::Done;
}

void Riff_Write::Patches_Release(node& N) {
    std::vector<int8u>().swap(N.Patched);
    for (node& Sub : N.Subs)
        Patches_Release(Sub);
}
