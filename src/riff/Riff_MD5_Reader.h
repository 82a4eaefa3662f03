// Feeds the data chunks of one "movi" list to the digests of their streams. On a machine with
// more than one core and a list large enough, a reader thread reads the list ahead into a small
// ring of large buffers while the calling thread hashes, so that the hash no longer waits for
// each read; otherwise the calling thread reads each piece itself.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>

#include "riff/Riff_Base.h"

// Below this many bytes of "movi", starting the thread and filling the ring costs more than the
// overlap gains: the calling thread reads. Measured with bench/md5_bench.sh on an idle two-core
// machine, page cache warm: with the thread the digest is 2 to 5% slower at 16 MB, 1% slower at
// 32 MB, and faster from about 40 to 50 MB on (2 to 5% at 64 MB).
constexpr int64u Riff_MD5_Threaded_Size_Min = 0x2800000;

class Riff_MD5_Reader {
public:
    // Reads the file open in Source.In, publishing its progress in Progress.
    Riff_MD5_Reader(const File_Context& Source, Progress_Token& Progress);
    // Stops the reader thread and waits for it: nothing runs on after the reading ended.
    ~Riff_MD5_Reader();
    Riff_MD5_Reader(const Riff_MD5_Reader&) = delete;
    Riff_MD5_Reader& operator=(const Riff_MD5_Reader&) = delete;

    // The bytes [Begin, End) are the ones to read next: the list of the chunks fed from now on.
    // A new range stops the reading of the last one; the buffers stay for the next.
    void Range_Set(int64u Begin, int64u End);

    // Feeds Size bytes from Position on to Digest, which is created just before the first byte.
    // Progress is published and cancellation (of the file, or by a signal) answered after each
    // piece, at most one chunk or one read buffer; the reader thread answers it before each
    // block. Throws Riff_Error (Read_Failed, with the system's reason when there is one) when the
    // bytes cannot be read.
    void Feed(int64u Position, int64u Size, std::unique_ptr<Riff_MD5>& Digest);

private:
    struct pages_free {
        size_t Size; // of the mapping
        void operator()(int8u* Pages) const;
    };
    struct slot {
        std::unique_ptr<int8u, pages_free> Data;
        size_t Capacity = 0;
        int64u Position = 0;
        size_t Size = 0;       // bytes read; fewer than asked when the file ended
        size_t Requested = 0;  // bytes asked for
        int Error = 0;         // errno of the failed read, 0 if none
        bool Canceled = false; // the reader stopped here, asked to: the block holds nothing
        bool Filled = false;   // owned by the hashing side until it sets this back to false
    };

    void Worker_Stop();
    static void* Worker_Entry(void* Self);
    void Worker_Run();
    // The bytes at Position from the ring; false when the ring does not hold them (the caller
    // then reads them itself).
    bool Ring_Take(int64u Position, const int8u*& Bytes, size_t& Available);
    void Direct_Take(int64u Position, int64u Size, const int8u*& Bytes, size_t& Available);
    void Progress_At(int64u Position);

    const File_Context& Source;
    Progress_Token& Progress;
    const int Descriptor;
    const int64u Block_Size;
    bool Ranged = false;
    int64u Begin = 0;
    int64u End = 0;

    // Reading ahead.
    std::unique_ptr<slot[]> Slots;
    size_t Slots_Count = 0;
    size_t Hashing_Slot = 0; // the slot holding, or about to hold, the next block in order
    pthread_t Worker{};
    bool Worker_Started = false;
    pthread_mutex_t Mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t Slot_Filled = PTHREAD_COND_INITIALIZER;
    pthread_cond_t Slot_Freed = PTHREAD_COND_INITIALIZER;
    bool Stop = false;

    // Reading piece by piece.
    std::unique_ptr<int8u[]> Buffer;
    size_t Buffer_Size = 0;
};

// Feeds the content of the data chunk Chunk (of stream Stream) to its stream's digest, through
// the reader of the "movi" list holding it, which is made on the first chunk of that list.
void Riff_MD5_Feed(Riff_Base& Chunk, size_t Stream);

// Seams for tests and benchmarks: which path is taken, and how the file is read.
namespace Riff_MD5_Reader_Seam {
enum mode_t { Auto, Single, Threaded };
void Mode_Set(mode_t Mode);
// Bytes of each buffer of the ring; 0 restores the default.
void Block_Size_Set(int64u Size);
// Processors online, as the choice of the path sees them; 0 asks the system.
void Cores_Set(long Cores);
typedef ssize_t (*read_t)(int Descriptor, void* Data, size_t Size, off_t Position);
// nullptr restores pread.
void Read_Set(read_t Read);
// Readers that started a thread so far.
size_t Threads_Started_Get();
} // namespace Riff_MD5_Reader_Seam
