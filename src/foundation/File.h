// Byte-stream file access and directory listing: the only way the tool touches files.
// Failures are reported through results only; nothing here throws or prints.
#pragma once

#include <cstdio>

#include "foundation/Lists.h"

extern const Text FileName_PathSeparator; // "/"

// A test seam: sees every change a File makes to the file system, in the order the system gets
// them, and may make an operation fail. Without an observer nothing is seen.
class File_Observer {
public:
    enum op_t {
        Op_Create,         // Name created empty (or emptied)
        Op_Write,          // Bytes written at Position of Name
        Op_Truncate,       // Name cut or extended to Position bytes
        Op_Sync,           // what was written to Name is on the disk
        Op_Rename,         // Name becomes Other, replacing it
        Op_Unlink,         // Name removed
        Op_Sync_Directory, // the names in directory Name are on the disk
        Op_Read,           // a read of Name (only to inject a failure)
    };
    virtual ~File_Observer() = default;
    // Called before the operation; a result other than 0 is the errno the operation then fails
    // with, without being done.
    virtual int Before(op_t Op, const Text& Name, int64u Position, const void* Bytes, size_t Count,
                       const Text& Other) = 0;
};

class File {
public:
    enum access_t { OpenRead, OpenReadWrite, OpenAppend };
    enum move_t { FromBeginning, FromCurrent, FromEnd };

    File() = default;
    File(const Text& fileName, access_t access) { Open(fileName, access); }
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool Open(const Text& name, access_t access = OpenRead);
    // Opens for reading only a regular file, as the opened descriptor shows it: a FIFO, a device
    // or a directory is refused, and a FIFO without a writer is not waited for.
    enum regular_t { Regular_Opened, Regular_CannotOpen, Regular_NotRegular };
    regular_t Open_Regular(const Text& name);
    bool Create(const Text& name, bool overwrite = true);
    // Creates a file that did not exist, readable and writable by its owner only; a name that
    // exists, even as a dangling symbolic link, is refused.
    bool Create_New(const Text& name);
    // The system's descriptor of the open file, -1 when closed.
    int Descriptor_Get() const;
    // Closes, flushing what the stream holds; false when that, or any operation since the file
    // was opened, failed (the first failure stays in Error_Get).
    bool Close();
    bool Opened_Get() const { return handle != nullptr; }

    // The errno of the first operation that failed since Open or Create, 0 when none did; a
    // short read at the end of the file is not a failure.
    int Error_Get() const { return error; }
    // The system's text for it, as " (reason)", empty when no operation failed.
    Text Error_Reason_Get() const;

    size_t Read(void* buffer, size_t count);
    size_t Write(const void* buffer, size_t count);
    size_t Write(const Text& text);
    bool GoTo(int64s offset, move_t origin = FromBeginning);
    int64u Position_Get();
    int64u Size_Get();
    bool Truncate(int64u offset = static_cast<int64u>(-1));
    // Reads count bytes at offset, in as many calls as the system needs, fewer when the file ends
    // first; failure is the errno of a failed call, 0 otherwise. Neither the position of the stream
    // nor its sticky error is used or changed, so that another thread may read this way while the
    // stream is read.
    size_t Read_At(int64u offset, void* buffer, size_t count, int& failure) const;
    // Writes count bytes at offset, in as many calls as the system needs, without using or moving
    // the position of the stream (what it holds is flushed first).
    bool Write_At(int64u offset, const void* buffer, size_t count);
    // Cuts (or extends with zeros) the open file to size bytes through its descriptor.
    bool Resize(int64u size);
    // Reserves the disk space for bytes [offset, offset + count) without changing the size: a full
    // disk fails here, before anything is overwritten. A file system that cannot reserve is not a
    // failure (true).
    bool Reserve(int64u offset, int64u count);
    // Copies count bytes of source, from sourcePosition on, to the current position of this
    // file, which moves past them; the position of source stays. The system copies them itself
    // where it can, without passing them through this process; otherwise they go through a
    // buffer. Returns the bytes copied: fewer when a call failed (errno tells why) or when source
    // ended first (errno 0).
    int64u Copy_From(File& source, int64u sourcePosition, int64u count);
    // Whether Copy_From may ask the system to copy; off, it always uses its buffer, as it does on
    // a system that cannot (tests take that path this way).
    static void Copy_InSystem_Allow(bool allowed);
    // Hands what was written to the system and waits until it is on the disk. Data_Only: the
    // bytes and the size only, not the times of the file, which spares the file system a commit
    // of its own journal when an overwrite left the size as it was.
    bool Flush(bool Data_Only = false);
    // Asks the system to start writing count bytes from offset to the disk, without waiting, so
    // that a long copy and its writing overlap and the Flush after it has less left to wait for.
    void Writeback_Start(int64u offset, int64u count);

    // Gives this file the extended attributes of source (POSIX ACLs among them): each one source
    // has is set unless this file holds it already, and user attributes and ACLs that source
    // lacks (an ACL inherited from the directory) are removed. A file system without extended
    // attributes has none to copy (true). False, with errno, when one can not be read or set.
    bool Attributes_Copy_From(const File& source);

    // Waits until the directory holding the named file ("." without a slash) is on the disk, so
    // that a file just created or renamed there keeps its name after a crash.
    static bool Sync_Directory(const Text& fileName);

    static void Observer_Set(File_Observer* observer);
    static File_Observer* Observer_Get();

    static bool Exists(const Text& name);
    static bool Delete(const Text& name);
    // Renames in one step: an existing destination is replaced (overwrite) or kept (the move
    // fails), but never removed first, so that no crash can leave neither file.
    static bool Move(const Text& source, const Text& destination, bool overwrite = false);

    Text name;

private:
    enum last_t { None, Reading, Writing };
    // A C stream needs a positioning call between a read and a write; Switch does it, and
    // fails when the stream cannot be positioned.
    bool Switch(last_t next);
    // Keeps the first failure; returns false so that callers can return it.
    bool Fail(int code);

    int64u position = static_cast<int64u>(-1);
    int64u size = static_cast<int64u>(-1);
    FILE* handle = nullptr;
    last_t last = None;
    bool append = false; // every write goes to the end, wherever the position was
    int error = 0;
};

class Dir {
public:
    enum dirlist_t : unsigned { Recursive = 1u, WithHidden = 2u };
    static TextList GetAllFileNames(const Text& name, unsigned options = 0);
};
