#include "foundation/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>

#include <set>
#include <utility>

const Text FileName_PathSeparator = "/";

namespace {
const int64u Unknown = static_cast<int64u>(-1);

bool IsDirectory(const Text& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
} // namespace

bool File::Open(const Text& newName, access_t access) {
    Close();
    name = newName;
    const char* mode = "rb";
    if (access == OpenReadWrite)
        mode = "r+b";
    else if (access == OpenAppend)
        mode = Exists(newName) ? "ab" : "wb";
    handle = std::fopen(newName.c_str(), mode);
    append = access == OpenAppend;
    // A directory opens as a stream on this system but has no bytes to read.
    struct stat st;
    if (handle && (fstat(fileno(handle), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(handle);
        handle = nullptr;
    }
    return handle != nullptr;
}

File::regular_t File::Open_Regular(const Text& newName) {
    Close();
    name = newName;
    // Without blocking, so that a FIFO is refused instead of waiting for a writer; the kind is
    // taken from what was opened, which the name may no longer be.
    const int fd = ::open(newName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Regular_CannotOpen;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Regular_NotRegular;
    }
    handle = fdopen(fd, "rb"); // a regular file ignores O_NONBLOCK
    if (!handle) {
        ::close(fd);
        return Regular_CannotOpen;
    }
    return Regular_Opened;
}

bool File::Create(const Text& newName, bool overwrite) {
    Close();
    name = newName;
    if (!overwrite && Exists(newName))
        return false;
    handle = std::fopen(newName.c_str(), "w+b");
    return handle != nullptr;
}

bool File::Create_New(const Text& newName) {
    Close();
    name = newName;
    const int descriptor =
        open(newName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    handle = fdopen(descriptor, "w+b");
    if (!handle) {
        ::close(descriptor);
        return false;
    }
    return true;
}

int File::Descriptor_Get() const {
    return handle ? fileno(handle) : -1;
}

void File::Close() {
    if (handle) {
        std::fclose(handle);
        handle = nullptr;
    }
    position = Unknown;
    size = Unknown;
    last = None;
    append = false;
}

bool File::Switch(last_t next) {
    if (last != None && last != next && fseeko(handle, 0, SEEK_CUR) != 0)
        return false;
    last = next;
    return true;
}

size_t File::Read(void* buffer, size_t count) {
    if (!handle)
        return 0;
    if (position == Unknown)
        Position_Get();
    if (size == Unknown)
        Size_Get();
    if (position != Unknown && size != Unknown) {
        if (position >= size)
            return 0;
        if (count > size - position)
            count = static_cast<size_t>(size - position);
    }
    if (!Switch(Reading))
        return 0;
    const size_t got = std::fread(buffer, 1, count, handle);
    if (position != Unknown)
        position += got;
    return got;
}

size_t File::Write(const void* buffer, size_t count) {
    if (!handle)
        return 0;
    if (!Switch(Writing)) {
        position = Unknown;
        return 0;
    }
    const size_t written = std::fwrite(buffer, 1, count, handle);
    if (written != count || std::ferror(handle)) {
        std::clearerr(handle);
        position = Unknown;
        return 0;
    }
    if (append || position == Unknown) {
        // Ask the stream again: the bytes went to the end, which may have moved.
        position = Unknown;
        size = Unknown;
    } else {
        position += count;
        if (size != Unknown && position > size)
            size = position; // written past the end: reads must reach the new bytes
    }
    return count;
}

size_t File::Write(const Text& text) {
    const std::string bytes = text.To_UTF8();
    if (bytes.empty())
        return 0;
    return Write(bytes.data(), bytes.size());
}

bool File::GoTo(int64s offset, move_t origin) {
    if (!handle)
        return false;
    position = Unknown;
    const int whence = origin == FromBeginning ? SEEK_SET
                       : origin == FromCurrent ? SEEK_CUR
                                               : SEEK_END;
    last = None; // a positioning call allows the next operation to be either kind
    return fseeko(handle, static_cast<off_t>(offset), whence) == 0 && !std::ferror(handle);
}

int64u File::Position_Get() {
    if (position != Unknown)
        return position;
    if (!handle)
        return Unknown;
    const off_t offset = ftello(handle);
    if (offset < 0)
        return Unknown;
    position = static_cast<int64u>(offset);
    return position;
}

int64u File::Size_Get() {
    if (!handle)
        return 0;
    const off_t current = ftello(handle);
    if (current < 0)
        return Unknown;
    last = None;
    if (fseeko(handle, 0, SEEK_END) != 0) {
        position = Unknown;
        return Unknown;
    }
    const off_t end = ftello(handle);
    if (fseeko(handle, current, SEEK_SET) != 0) {
        // The stream stays elsewhere: the next read must not take it for the old position.
        position = Unknown;
        return Unknown;
    }
    if (end < 0)
        return Unknown;
    size = static_cast<int64u>(end);
    return size;
}

bool File::Truncate(int64u offset) {
    if (!handle)
        return false;
    if (offset == Unknown)
        offset = Position_Get();
    const Text keptName = name;
    Close(); // flushes what was written
    if (offset == Unknown || truncate(keptName.c_str(), static_cast<off_t>(offset)) != 0) {
        Open(keptName, OpenReadWrite);
        if (handle)
            GoTo(0, FromEnd);
        return false;
    }
    if (!Open(keptName, OpenReadWrite))
        return false;
    return GoTo(0, FromEnd);
}

namespace {
bool Copy_InSystem_Allowed = true;
// Bytes of one call through the buffer when the system cannot copy by itself.
constexpr size_t Copy_Buffer_Size = 0x100000;

// The answers of a system or file system that cannot copy between these two files by itself.
bool Copy_InSystem_Unsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}
} // namespace

void File::Copy_InSystem_Allow(bool allowed) {
    Copy_InSystem_Allowed = allowed;
}

int64u File::Copy_From(File& source, int64u sourcePosition, int64u count) {
    if (!handle || !source.handle || append) {
        errno = EBADF;
        return 0;
    }
    // What the stream holds goes first, so that the copied bytes land after it.
    if (std::fflush(handle) != 0) {
        std::clearerr(handle);
        return 0;
    }
    const int64u start = Position_Get();
    if (start == Unknown || sourcePosition > static_cast<int64u>(INT64_MAX) ||
        count > static_cast<int64u>(INT64_MAX) - start ||
        count > static_cast<int64u>(INT64_MAX) - sourcePosition) {
        errno = EINVAL;
        return 0;
    }
    const int from = fileno(source.handle);
    const int to = fileno(handle);
    int64u done = 0;
    bool ended = false;
    bool failed = false;
    bool inSystem = Copy_InSystem_Allowed;
    while (done < count && inSystem && !ended && !failed) {
        loff_t fromOffset = static_cast<loff_t>(sourcePosition + done);
        loff_t toOffset = static_cast<loff_t>(start + done);
        const ssize_t copied =
            copy_file_range(from, &fromOffset, to, &toOffset, static_cast<size_t>(count - done), 0);
        if (copied > 0)
            done += static_cast<int64u>(copied);
        else if (copied == 0)
            inSystem = false; // the end, or a file system that copies nothing: the buffer tells
        else if (errno == EINTR)
            continue;
        else if (Copy_InSystem_Unsupported(errno))
            inSystem = false; // the rest through the buffer
        else
            failed = true;
    }
    if (done < count && !ended && !failed) {
        std::unique_ptr<char[]> buffer(new char[Copy_Buffer_Size]);
        while (done < count && !ended && !failed) {
            const size_t want = static_cast<size_t>(
                std::min<int64u>(count - done, static_cast<int64u>(Copy_Buffer_Size)));
            const ssize_t got =
                pread(from, buffer.get(), want, static_cast<off_t>(sourcePosition + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ended = got == 0;
                failed = got < 0;
                break;
            }
            size_t written = 0;
            while (written < static_cast<size_t>(got) && !failed) {
                const ssize_t put =
                    pwrite(to, buffer.get() + written, static_cast<size_t>(got) - written,
                           static_cast<off_t>(start + done + written));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    failed = true;
                else
                    written += static_cast<size_t>(put);
            }
            done += written;
        }
    }
    const int error = ended ? 0 : errno;
    // The stream goes on after the copied bytes; its descriptor's offset did not move.
    last = None;
    if (fseeko(handle, static_cast<off_t>(start + done), SEEK_SET) != 0) {
        position = Unknown;
        size = Unknown;
    } else {
        position = start + done;
        if (size != Unknown && position > size)
            size = position;
    }
    errno = error;
    return done;
}

bool File::Flush() {
    if (!handle)
        return false;
    last = None; // a flush also allows the next operation to be either kind
    if (std::fflush(handle) != 0 || fsync(fileno(handle)) != 0) {
        std::clearerr(handle);
        return false;
    }
    return true;
}

void File::Writeback_Start(int64u offset, int64u count) {
    // Only a hint: Flush still waits for every byte, and a failure here shows there.
    if (handle && offset <= static_cast<int64u>(INT64_MAX) &&
        count <= static_cast<int64u>(INT64_MAX))
        sync_file_range(fileno(handle), static_cast<off64_t>(offset), static_cast<off64_t>(count),
                        SYNC_FILE_RANGE_WRITE);
}

bool File::Sync_Directory(const Text& fileName) {
    const size_t slash = fileName.rfind('/');
    const Text directory = slash == Text::npos ? Text(".")
                           : slash == 0        ? Text("/")
                                               : Text(fileName.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool File::Exists(const Text& fileName) {
    struct stat st;
    return stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Delete(const Text& fileName) {
    return unlink(fileName.c_str()) == 0;
}

bool File::Move(const Text& source, const Text& destination, bool overwrite) {
    if (overwrite)
        return std::rename(source.c_str(), destination.c_str()) == 0;
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A file system without the no-replace rename: a hard link is refused just as atomically when
    // the destination exists.
    if (link(source.c_str(), destination.c_str()) != 0)
        return false;
    if (unlink(source.c_str()) != 0) {
        unlink(destination.c_str()); // the source stays where it was
        return false;
    }
    return true;
}

namespace {
typedef std::set<std::pair<dev_t, ino_t>> visited_t;

// Lists one directory; `visited` stops a symbolic link to an ancestor from recursing forever.
void ListDirectory(const Text& name, unsigned options, visited_t& visited, TextList& result) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second)
        return;
    DIR* dir = opendir(name.c_str());
    if (!dir) {
        // A directory that cannot be listed is tried as a shell pattern instead.
        glob_t matches;
        if (glob(name.c_str(), GLOB_NOSORT, nullptr, &matches) == 0) {
            for (size_t i = 0; i < matches.gl_pathc; i++)
                result.push_back(Text(matches.gl_pathv[i]));
        }
        globfree(&matches);
        return;
    }
    Text prefix = name;
    if (prefix.empty() || prefix.back() != '/')
        prefix += FileName_PathSeparator;
    while (const dirent* entry = readdir(dir)) {
        const Text entryName(entry->d_name);
        if (entryName == "." || entryName == "..")
            continue;
        const Text full = prefix + entryName;
        if (!IsDirectory(full)) {
            if ((options & Dir::WithHidden) || entryName[0] != '.')
                result.push_back(full);
        } else if (options & Dir::Recursive) {
            ListDirectory(full, options, visited, result);
        }
    }
    closedir(dir);
}
} // namespace

TextList Dir::GetAllFileNames(const Text& name, unsigned options) {
    TextList result;
    if (File::Exists(name)) {
        result.push_back(name);
        return result;
    }
    if (!IsDirectory(name))
        return result;
    visited_t visited;
    ListDirectory(name, options, visited, result);
    return result;
}
