#include "riff/Riff_MD5_Reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "foundation/Interrupt.h"
#include "riff/Riff_MD5.h"

namespace {
// Four buffers of 8 MiB: the reader stays a few blocks ahead of the hash, in reads large enough
// for the disk, while the ring stays far under 64 MB whatever the file.
constexpr size_t Ring_Slots = 4;
constexpr int64u Ring_Block_Size = 0x800000;

std::atomic<Riff_MD5_Reader_Seam::mode_t> Mode{Riff_MD5_Reader_Seam::Auto};
std::atomic<int64u> Block_Size_Chosen{0};
std::atomic<Riff_MD5_Reader_Seam::read_t> Read_Function{nullptr};
std::atomic<size_t> Threads_Started{0};
std::atomic<long> Cores_Chosen{0};

// The one place the digest reads the file: Size bytes at Position, fewer when the file ends
// first; Error is the errno of a failed call, 0 otherwise. Through the file layer, which reads
// without the position of the stream, or through the function a test put in its place.
size_t Read_At(const File& In, int8u* Data, size_t Size, int64u Position, int& Error) {
    const Riff_MD5_Reader_Seam::read_t Read = Read_Function.load();
    if (!Read)
        return In.Read_At(Position, Data, Size, Error);
    const int Descriptor = In.Descriptor_Get();
    size_t Done = 0;
    Error = 0;
    while (Done < Size) {
        const ssize_t Got =
            Read(Descriptor, Data + Done, Size - Done, static_cast<off_t>(Position + Done));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0) {
            Error = errno;
            break;
        }
        if (Got == 0)
            break;
        Done += static_cast<size_t>(Got);
    }
    return Done;
}

// Ring buffers are mapped in huge pages where the system allows it: a fresh buffer then costs a
// few page faults instead of thousands, which decides how small a file may be to use the thread.
constexpr size_t Huge_Page_Size = 0x200000;

int8u* Pages_Map(size_t& Size) {
    Size = (Size + Huge_Page_Size - 1) / Huge_Page_Size * Huge_Page_Size;
    void* Pages = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Pages == MAP_FAILED)
        return nullptr;
    madvise(Pages, Size, MADV_HUGEPAGE); // only a hint
    return static_cast<int8u*>(Pages);
}

// A stop asked by the caller or by a signal (Ctrl-C): a digest of gigabytes must not run to
// its end first.
bool Canceled_Get(Progress_Token& Progress) {
    CriticalSectionLocker Locker(Progress.CS);
    return Progress.Canceled || Interrupt_Requested();
}

bool Several_Cores() {
    static const long Cores = sysconf(_SC_NPROCESSORS_ONLN);
    return (Cores_Chosen.load() ? Cores_Chosen.load() : Cores) > 1;
}
} // namespace

Riff_MD5_Reader::Riff_MD5_Reader(const File_Context& Source_, Progress_Token& Progress_)
    : Source(Source_), Progress(Progress_), Descriptor(Source_.In.Descriptor_Get()),
      Block_Size(Block_Size_Chosen.load() ? Block_Size_Chosen.load() : Ring_Block_Size) {}

Riff_MD5_Reader::~Riff_MD5_Reader() {
    Worker_Stop();
    pthread_cond_destroy(&Slot_Freed);
    pthread_cond_destroy(&Slot_Filled);
    pthread_mutex_destroy(&Mutex);
}

void Riff_MD5_Reader::Worker_Stop() {
    if (!Worker_Started)
        return;
    pthread_mutex_lock(&Mutex);
    Stop = true;
    pthread_cond_broadcast(&Slot_Freed);
    pthread_mutex_unlock(&Mutex);
    pthread_join(Worker, nullptr);
    Worker_Started = false;
}

void Riff_MD5_Reader::Range_Set(int64u Begin_, int64u End_) {
    End_ = std::max(Begin_, End_);
    if (Ranged && Begin == Begin_ && End == End_)
        return;
    Worker_Stop();
    Ranged = true;
    Begin = Begin_;
    End = End_;
    Stop = false;
    Hashing_Slot = 0;
    for (size_t Index = 0; Index < Slots_Count; Index++) {
        Slots[Index].Filled = false;
        Slots[Index].Canceled = false;
    }

    if (Descriptor >= 0 && End > Begin && End <= static_cast<int64u>(INT64_MAX))
        posix_fadvise(Descriptor, static_cast<off_t>(Begin), static_cast<off_t>(End - Begin),
                      POSIX_FADV_SEQUENTIAL);
    const Riff_MD5_Reader_Seam::mode_t Chosen = Mode.load();
    const bool Threaded = Chosen == Riff_MD5_Reader_Seam::Threaded ||
                          (Chosen == Riff_MD5_Reader_Seam::Auto && Several_Cores() &&
                           End - Begin >= Riff_MD5_Threaded_Size_Min);
    if (!Threaded || Descriptor < 0 || End == Begin)
        return;
    if (!Slots) {
        Slots = std::make_unique<slot[]>(Ring_Slots);
        Slots_Count = Ring_Slots;
    }
    // Without a thread, the calling thread reads every piece itself.
    if (pthread_create(&Worker, nullptr, &Riff_MD5_Reader::Worker_Entry, this) == 0) {
        Worker_Started = true;
        Threads_Started++;
    }
}

void Riff_MD5_Reader::pages_free::operator()(int8u* Pages) const {
    munmap(Pages, Size);
}

void* Riff_MD5_Reader::Worker_Entry(void* Self) {
    static_cast<Riff_MD5_Reader*>(Self)->Worker_Run();
    return nullptr;
}

void Riff_MD5_Reader::Worker_Run() {
    // Every block ends on a multiple of the block size, so that reads stay aligned whatever the
    // list's start.
    const size_t Capacity = static_cast<size_t>(std::min(Block_Size, End - Begin));
    int64u Position = Begin;
    for (size_t Index = 0; Position < End; Index = (Index + 1) % Slots_Count) {
        slot& Slot = Slots[Index];
        pthread_mutex_lock(&Mutex);
        while (Slot.Filled && !Stop)
            pthread_cond_wait(&Slot_Freed, &Mutex);
        const bool Stopped = Stop;
        pthread_mutex_unlock(&Mutex);
        if (Stopped)
            return;
        // Asked to stop: no more blocks are read, and the hashing side, which may be waiting
        // for this one, is told.
        if (Canceled_Get(Progress)) {
            pthread_mutex_lock(&Mutex);
            Slot.Position = Position;
            Slot.Size = 0;
            Slot.Canceled = true;
            Slot.Filled = true;
            pthread_cond_signal(&Slot_Filled);
            pthread_mutex_unlock(&Mutex);
            return;
        }

        const size_t Requested =
            static_cast<size_t>(std::min(Block_Size - Position % Block_Size, End - Position));
        int Error = 0;
        size_t Got = 0;
        // Kept from list to list: a new buffer costs its pages again.
        if (Slot.Capacity < Requested) {
            Slot.Data.reset();
            size_t Mapped = Capacity;
            Slot.Data = std::unique_ptr<int8u, pages_free>(Pages_Map(Mapped), pages_free{Mapped});
            Slot.Capacity = Slot.Data ? Capacity : 0;
        }
        if (Slot.Capacity < Requested)
            Error = ENOMEM;
        else
            Got = Read_At(Source.In, Slot.Data.get(), Requested, Position, Error);

        pthread_mutex_lock(&Mutex);
        Slot.Position = Position;
        Slot.Requested = Requested;
        Slot.Size = Got;
        Slot.Error = Error;
        Slot.Filled = true;
        pthread_cond_signal(&Slot_Filled);
        pthread_mutex_unlock(&Mutex);
        // The hashing side stops at this block and reports it.
        if (Error || Got < Requested)
            return;
        Position += Requested;
    }
}

bool Riff_MD5_Reader::Ring_Take(int64u Position, const int8u*& Bytes, size_t& Available) {
    if (!Worker_Started || Position < Begin || Position >= End)
        return false;
    for (;;) {
        slot& Slot = Slots[Hashing_Slot];
        pthread_mutex_lock(&Mutex);
        while (!Slot.Filled)
            pthread_cond_wait(&Slot_Filled, &Mutex);
        pthread_mutex_unlock(&Mutex);
        if (Position < Slot.Position)
            return false; // behind the ring
        if (Position - Slot.Position < Slot.Size) {
            Bytes = Slot.Data.get() + (Position - Slot.Position);
            Available = Slot.Size - static_cast<size_t>(Position - Slot.Position);
            return true;
        }
        if (Slot.Canceled)
            throw Riff_Error(Result(Result::Canceled));
        // The reader stopped at this block: it holds no more than the bytes before the failure.
        if (Slot.Error)
            throw Riff_Error(Result(Result::Read_Failed).System_Set(Slot.Error));
        if (Slot.Size < Slot.Requested)
            throw Riff_Error(Result(Result::Read_Failed)); // the file ends before the list does
        // Past this block, which goes back to the reader. A block that is not the last one of
        // the list is always followed by another, or by a failure in its place.
        pthread_mutex_lock(&Mutex);
        Slot.Filled = false;
        pthread_cond_signal(&Slot_Freed);
        pthread_mutex_unlock(&Mutex);
        Hashing_Slot = (Hashing_Slot + 1) % Slots_Count;
    }
}

void Riff_MD5_Reader::Direct_Take(int64u Position, int64u Size, const int8u*& Bytes,
                                  size_t& Available) {
    const size_t Wanted = static_cast<size_t>(std::min(Size, Riff_Digest_Buffer_Size));
    if (Buffer_Size < Wanted) {
        // Once per list: the buffer holds the largest piece this list can need.
        const size_t Room =
            std::max(Wanted, static_cast<size_t>(std::min(Riff_Digest_Buffer_Size, End - Begin)));
        Buffer.reset(new int8u[Room]);
        Buffer_Size = Room;
    }
    int Error = 0;
    const size_t Got = Read_At(Source.In, Buffer.get(), Wanted, Position, Error);
    if (Got < Wanted) {
        if (Error)
            throw Riff_Error(Result(Result::Read_Failed).System_Set(Error));
        throw Riff_Error(Result(Result::Read_Failed));
    }
    Bytes = Buffer.get();
    Available = Got;
}

void Riff_MD5_Reader::Progress_At(int64u Position) {
    {
        CriticalSectionLocker Locker(Progress.CS);
        if (Source.Size)
            Progress.Value = static_cast<float32>(static_cast<float64>(Position) /
                                                  static_cast<float64>(Source.Size));
    }
    if (Canceled_Get(Progress))
        throw Riff_Error(Result(Result::Canceled));
}

void Riff_MD5_Reader::Feed(int64u Position, int64u Size, std::unique_ptr<Riff_MD5>& Digest) {
    while (Size) {
        const int8u* Bytes = nullptr;
        size_t Available = 0;
        if (!Ring_Take(Position, Bytes, Available))
            Direct_Take(Position, Size, Bytes, Available);
        const size_t Piece = static_cast<size_t>(
            std::min({Size, static_cast<int64u>(Available), Riff_Digest_Buffer_Size}));
        if (!Digest)
            Digest = std::make_unique<Riff_MD5>();
        Digest->Update(Bytes, Piece);
        Position += Piece;
        Size -= Piece;
        Progress_At(Position);
    }
}

void Riff_MD5_Feed(Riff_Base& Chunk, size_t Stream) {
    Riff_Base::global& Global = *Chunk.Global;
    // Data chunks lie in a "movi" list, or in a "rec " list inside one.
    const Riff_Base* movi =
        Chunk.Parent->Chunk.Name == CC4("movi") ? Chunk.Parent : Chunk.Parent->Parent;
    const int64u Begin = movi->Chunk.File_In_Position + movi->Chunk.Header_Size();
    const int64u End = movi->Chunk.End();
    if (!Global.MD5_Reader)
        Global.MD5_Reader = std::make_unique<Riff_MD5_Reader>(Global.File, Global.Progress);
    Global.MD5_Reader->Range_Set(Begin, End);
    Global.MD5_Reader->Feed(Chunk.Chunk.File_In_Position + Chunk.Chunk.Header_Size(),
                            Chunk.Chunk.Content_Size, Global.Records.Stream_Formats.at(Stream).MD5);
}

namespace Riff_MD5_Reader_Seam {
void Mode_Set(mode_t Chosen) {
    Mode = Chosen;
}
void Block_Size_Set(int64u Size) {
    Block_Size_Chosen = Size;
}
void Cores_Set(long Cores) {
    Cores_Chosen = Cores;
}
void Read_Set(read_t Read) {
    Read_Function = Read;
}
size_t Threads_Started_Get() {
    return Threads_Started.load();
}
} // namespace Riff_MD5_Reader_Seam
