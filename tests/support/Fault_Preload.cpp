// Loaded into the tool with LD_PRELOAD by the tests, to make one kind of system call fail the way
// a file system or a system in trouble makes it fail, which a test cannot bring about for real
// (the tests run as root, on a local file system).
//
// REELMARK_FAULT="call:error[:nth[:suffix]]"
//   call    flock, fchown, fchmod, fsyncdir (fsync or fdatasync of a directory), fclose (of a
//           stream open for writing), rename, fopen (for writing), fsetxattr, pread (a read at a
//           position: pread, or copy_file_range from the file)
//   error   a name such as EIO or ENOLCK; for flock also NFS: an exclusive lock on a descriptor
//           not open for writing fails with EBADF, as NFS does; for rename and fopen, which do
//           not fail, what happens around them: the file named by REELMARK_FAULT_FILE (by
//           default a copy of the file replaced) is renamed over the new name after the rename
//           (AFTER), over the old name before it (BEFORE), over the new name before it or over
//           the name opened before the opening (OVER); for fopen also APPEND: 8 bytes are
//           written at the end of the file before the opening
//   nth     the matching call that fails (1 = the first); 0 or absent: every matching one
//   suffix  only calls on a file whose name ends so (the destination for rename)
// REELMARK_FAULT_LOG: a file that gets one line per injected fault: "call error name".
//
// Every other call goes to the C library unchanged. Only C library calls here: this runs inside
// another program, before and after its own start-up.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
struct fault_t {
    char Call[16] = {};
    char Error_Name[16] = {};
    int Error = 0;
    long Nth = 0;
    char Suffix[256] = {};
    long Seen = 0;
    bool Active = false;
};
fault_t Fault;

struct error_name {
    const char* Name;
    int Code;
};
const error_name Error_Names[] = {
    {"EPERM", EPERM},
    {"EACCES", EACCES},
    {"EIO", EIO},
    {"ENOLCK", ENOLCK},
    {"ENOTSUP", ENOTSUP},
    {"ENOSYS", ENOSYS},
    {"EWOULDBLOCK", EWOULDBLOCK},
    {"EBADF", EBADF},
    {"EINTR", EINTR},
    {"ENOSPC", ENOSPC},
    {"EROFS", EROFS},
    {"EDQUOT", EDQUOT},
    {"EINVAL", EINVAL},
    {"NFS", EBADF},
    {"BEFORE", 0},
    {"AFTER", 0},
    {"OVER", 0},
    {"APPEND", 0},
};

// Copies the field up to the next ':' into Out (of Size bytes); returns what follows it.
const char* Field(const char* From, char* Out, size_t Size) {
    size_t Length = strcspn(From, ":");
    if (Length >= Size)
        Length = Size - 1;
    memcpy(Out, From, Length);
    Out[Length] = 0;
    From += strcspn(From, ":");
    return *From == ':' ? From + 1 : From;
}

__attribute__((constructor)) void Fault_Parse() {
    const char* Spec = getenv("REELMARK_FAULT");
    if (!Spec || !*Spec)
        return;
    char Nth[24] = {};
    Spec = Field(Spec, Fault.Call, sizeof(Fault.Call));
    Spec = Field(Spec, Fault.Error_Name, sizeof(Fault.Error_Name));
    Spec = Field(Spec, Nth, sizeof(Nth));
    Field(Spec, Fault.Suffix, sizeof(Fault.Suffix));
    Fault.Nth = strtol(Nth, nullptr, 10);
    for (const error_name& E : Error_Names)
        if (strcmp(E.Name, Fault.Error_Name) == 0) {
            Fault.Error = E.Code;
            Fault.Active = true;
        }
    // A test whose fault is not understood must not pass as if nothing had failed.
    if (!Fault.Active) {
        static const char Message[] = "REELMARK_FAULT: unknown error name\n";
        if (write(2, Message, sizeof(Message) - 1) < 0) {
            // exits all the same
        }
        _exit(98);
    }
}

template <typename T> T Next(const char* Name) {
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, Name));
}

bool Ends_With(const char* Name, const char* Suffix) {
    const size_t N = strlen(Name), S = strlen(Suffix);
    return N >= S && strcmp(Name + N - S, Suffix) == 0;
}

void Name_Of(int Descriptor, char* Name, size_t Size) {
    char Link[64];
    snprintf(Link, sizeof(Link), "/proc/self/fd/%d", Descriptor);
    const ssize_t Length = readlink(Link, Name, Size - 1);
    Name[Length > 0 ? Length : 0] = 0;
}

void Log(const char* Name) {
    const char* Log_Name = getenv("REELMARK_FAULT_LOG");
    if (!Log_Name)
        return;
    const int Out = open(Log_Name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (Out < 0)
        return;
    char Line[600];
    const int Length =
        snprintf(Line, sizeof(Line), "%s %s %s\n", Fault.Call, Fault.Error_Name, Name);
    if (Length > 0 && write(Out, Line, static_cast<size_t>(Length)) < 0) {
        // nothing to do: the test sees the line missing
    }
    close(Out);
}

// Whether this call, of the kind Call on the file Name, is the one to fail; logs it if so.
bool Hit(const char* Call, const char* Name) {
    if (!Fault.Active || strcmp(Fault.Call, Call) != 0 || !Ends_With(Name, Fault.Suffix))
        return false;
    const long Count = __atomic_add_fetch(&Fault.Seen, 1, __ATOMIC_SEQ_CST);
    if (Fault.Nth && Count != Fault.Nth)
        return false;
    Log(Name);
    return true;
}

bool Hit_Descriptor(const char* Call, int Descriptor) {
    if (!Fault.Active || strcmp(Fault.Call, Call) != 0)
        return false;
    char Name[512];
    Name_Of(Descriptor, Name, sizeof(Name));
    return Hit(Call, Name);
}

bool IsDirectory(int Descriptor) {
    struct stat Status;
    return fstat(Descriptor, &Status) == 0 && S_ISDIR(Status.st_mode);
}

// A copy of Name beside it; its name in Copy, or false.
bool Copy_Beside(const char* Name, char* Copy, size_t Size) {
    snprintf(Copy, Size, "%s.fault-copy", Name);
    const int In = open(Name, O_RDONLY | O_CLOEXEC);
    const int Out = open(Copy, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool Done = In >= 0 && Out >= 0;
    char Block[65536];
    while (Done) {
        const ssize_t Got = read(In, Block, sizeof(Block));
        if (Got <= 0) {
            Done = Got == 0;
            break;
        }
        Done = write(Out, Block, static_cast<size_t>(Got)) == Got;
    }
    if (In >= 0)
        close(In);
    if (Out >= 0)
        close(Out);
    return Done;
}
// The file named by REELMARK_FAULT_FILE, or else a copy of Name, renamed over Name.
void Replace(const char* Name) {
    static const auto Real = Next<int (*)(const char*, const char*)>("rename");
    char Copy[4096];
    const char* Other = getenv("REELMARK_FAULT_FILE");
    if (!Other && Copy_Beside(Name, Copy, sizeof(Copy)))
        Other = Copy;
    if (Other)
        Real(Other, Name);
}
} // namespace

extern "C" {
int flock(int Descriptor, int Operation) {
    static const auto Real = Next<int (*)(int, int)>("flock");
    if (strcmp(Fault.Error_Name, "NFS") == 0) {
        // The lock is emulated by a byte-range lock, which needs write access when exclusive.
        const int Flags = fcntl(Descriptor, F_GETFL);
        if ((Operation & LOCK_EX) && Flags >= 0 && (Flags & O_ACCMODE) == O_RDONLY &&
            Hit_Descriptor("flock", Descriptor)) {
            errno = EBADF;
            return -1;
        }
        return Real(Descriptor, Operation);
    }
    if (Hit_Descriptor("flock", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor, Operation);
}

int fchown(int Descriptor, uid_t Owner, gid_t Group) {
    static const auto Real = Next<int (*)(int, uid_t, gid_t)>("fchown");
    if (Hit_Descriptor("fchown", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor, Owner, Group);
}

int fchmod(int Descriptor, mode_t Mode) {
    static const auto Real = Next<int (*)(int, mode_t)>("fchmod");
    if (Hit_Descriptor("fchmod", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor, Mode);
}

int fsync(int Descriptor) {
    static const auto Real = Next<int (*)(int)>("fsync");
    if (IsDirectory(Descriptor) && Hit_Descriptor("fsyncdir", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor);
}

int fdatasync(int Descriptor) {
    static const auto Real = Next<int (*)(int)>("fdatasync");
    if (IsDirectory(Descriptor) && Hit_Descriptor("fsyncdir", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor);
}

// The stream is closed all the same, as a close that reports an earlier write error does. Only
// streams open for writing fail: a close of one that only read loses nothing.
int fclose(FILE* Stream) {
    static const auto Real = Next<int (*)(FILE*)>("fclose");
    const int Descriptor = Stream ? fileno(Stream) : -1;
    const int Flags = Descriptor >= 0 ? fcntl(Descriptor, F_GETFL) : -1;
    const bool Fails =
        Flags >= 0 && (Flags & O_ACCMODE) != O_RDONLY && Hit_Descriptor("fclose", Descriptor);
    const int Result = Real(Stream);
    if (Fails) {
        errno = Fault.Error;
        return EOF;
    }
    return Result;
}

int fsetxattr(int Descriptor, const char* Name, const void* Value, size_t Size, int Flags) {
    static const auto Real = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    if (Hit_Descriptor("fsetxattr", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor, Name, Value, Size, Flags);
}

ssize_t pread(int Descriptor, void* Buffer, size_t Count, off_t Offset) {
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (Hit_Descriptor("pread", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor, Buffer, Count, Offset);
}

ssize_t pread64(int Descriptor, void* Buffer, size_t Count, off64_t Offset) {
    static const auto Real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (Hit_Descriptor("pread", Descriptor)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(Descriptor, Buffer, Count, Offset);
}

ssize_t copy_file_range(int From, loff_t* From_Offset, int To, loff_t* To_Offset, size_t Count,
                        unsigned int Flags) {
    static const auto Real =
        Next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned int)>("copy_file_range");
    if (Hit_Descriptor("pread", From)) {
        errno = Fault.Error;
        return -1;
    }
    return Real(From, From_Offset, To, To_Offset, Count, Flags);
}

int rename(const char* From, const char* To) {
    static const auto Real = Next<int (*)(const char*, const char*)>("rename");
    if (!Hit("rename", To))
        return Real(From, To);
    // Another file takes the name being renamed (BEFORE), the new name (AFTER) or the name that
    // is replaced (OVER), between the caller's last look at it and what it does next.
    const bool After = strcmp(Fault.Error_Name, "AFTER") == 0;
    if (After) {
        const int Result = Real(From, To);
        if (Result != 0)
            return Result;
    }
    Replace(strcmp(Fault.Error_Name, "BEFORE") == 0 ? From : To);
    return After ? 0 : Real(From, To);
}

// Just before an opening for writing, another file takes the name (OVER), or another program
// writes at the end of the file (APPEND).
FILE* fopen(const char* Name, const char* Mode) {
    static const auto Real = Next<FILE* (*)(const char*, const char*)>("fopen");
    if (Name && Mode && strpbrk(Mode, "+wa") && Hit("fopen", Name)) {
        if (strcmp(Fault.Error_Name, "APPEND") != 0) {
            Replace(Name);
        } else {
            const int Out = open(Name, O_WRONLY | O_APPEND | O_CLOEXEC);
            if (Out >= 0 && write(Out, "appended", 8) == 8)
                close(Out);
            else if (Out >= 0)
                close(Out);
        }
    }
    return Real(Name, Mode);
}
}
