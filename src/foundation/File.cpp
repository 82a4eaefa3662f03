#include "foundation/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include <set>
#include <string>
#include <utility>
#include <vector>

const Text FileName_PathSeparator = "/";

namespace {
const int64u Unknown = static_cast<int64u>(-1);

bool IsDirectory(const Text& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

File_Observer* Observer = nullptr;

// 0, or the errno the observer wants the operation to fail with (then set as errno).
int Observe(File_Observer::op_t op, const Text& name, int64u position = 0,
            const void* bytes = nullptr, size_t count = 0, const Text& other = Text()) {
    if (!Observer)
        return 0;
    const int code = Observer->Before(op, name, position, bytes, count, other);
    if (code)
        errno = code;
    return code;
}

Text Directory_Of(const Text& fileName) {
    const size_t slash = fileName.rfind('/');
    return slash == Text::npos ? Text(".")
           : slash == 0        ? Text("/")
                               : Text(fileName.substr(0, slash));
}
} // namespace

void File::Observer_Set(File_Observer* observer) {
    Observer = observer;
}

File_Observer* File::Observer_Get() {
    return Observer;
}

bool File::Fail(int code) {
    if (!error)
        error = code ? code : EIO;
    return false;
}

Text File::Error_Reason_Get() const {
    return error ? Text(" (") + std::strerror(error) + ")" : Text();
}

bool File::Open(const Text& newName, access_t access) {
    Close();
    error = 0;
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
    error = 0;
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
    error = 0;
    name = newName;
    if (!overwrite && Exists(newName))
        return false;
    if (Observe(File_Observer::Op_Create, newName))
        return Fail(errno);
    handle = std::fopen(newName.c_str(), "w+b");
    return handle != nullptr;
}

bool File::Create_New(const Text& newName) {
    Close();
    error = 0;
    name = newName;
    if (Observe(File_Observer::Op_Create, newName))
        return Fail(errno);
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

bool File::Close() {
    if (handle) {
        // A write the stream still held fails here: an unchecked close is a lost write.
        if (std::fclose(handle) != 0)
            Fail(errno);
        handle = nullptr;
    }
    position = Unknown;
    size = Unknown;
    last = None;
    append = false;
    return error == 0;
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
    if (!Switch(Reading)) {
        Fail(errno);
        return 0;
    }
    if (Observe(File_Observer::Op_Read, name, position, nullptr, count)) {
        Fail(errno);
        position = Unknown;
        return 0;
    }
    const size_t got = std::fread(buffer, 1, count, handle);
    if (got < count && std::ferror(handle)) {
        // A failed read is not the end of the file: whoever reads must not take it for one.
        Fail(errno);
        std::clearerr(handle);
        position = Unknown;
        return got;
    }
    if (position != Unknown)
        position += got;
    return got;
}

size_t File::Write(const void* buffer, size_t count) {
    if (!handle)
        return 0;
    if (!Switch(Writing)) {
        Fail(errno);
        position = Unknown;
        return 0;
    }
    if (Observe(File_Observer::Op_Write, name, Position_Get(), buffer, count)) {
        Fail(errno);
        position = Unknown;
        return 0;
    }
    const size_t written = std::fwrite(buffer, 1, count, handle);
    if (written != count || std::ferror(handle)) {
        Fail(errno);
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
    if (fseeko(handle, static_cast<off_t>(offset), whence) != 0 || std::ferror(handle))
        return Fail(errno);
    return true;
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
    if (!Close()) // flushes what was written
        return false;
    if (offset == Unknown || Observe(File_Observer::Op_Truncate, keptName, offset) ||
        truncate(keptName.c_str(), static_cast<off_t>(offset)) != 0) {
        const int code = offset == Unknown ? EINVAL : errno;
        Open(keptName, OpenReadWrite);
        if (handle)
            GoTo(0, FromEnd);
        return Fail(code);
    }
    if (!Open(keptName, OpenReadWrite))
        return false;
    return GoTo(0, FromEnd);
}

namespace {
bool Copy_InSystem_Allowed = true;
// Bytes of one call through the buffer when the system cannot copy by itself.
constexpr size_t Copy_Buffer_Size = 0x100000;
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
        Fail(errno);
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
    bool failed = false;     // writing this file
    bool readFailed = false; // reading source: the failure is the source's
    // An observer sees every byte written, so the bytes go through this process then.
    bool inSystem = Copy_InSystem_Allowed && !Observer;
    while (done < count && inSystem) {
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
        else
            // Unsupported here, or failed: the buffer copies the rest, and tells whether reading
            // the source or writing this file fails.
            inSystem = false;
    }
    if (done < count) {
        std::unique_ptr<char[]> buffer(new char[Copy_Buffer_Size]);
        while (done < count && !ended && !failed && !readFailed) {
            const size_t want = static_cast<size_t>(
                std::min<int64u>(count - done, static_cast<int64u>(Copy_Buffer_Size)));
            const ssize_t got =
                Observe(File_Observer::Op_Read, source.name, sourcePosition + done, nullptr, want)
                    ? -1
                    : pread(from, buffer.get(), want, static_cast<off_t>(sourcePosition + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ended = got == 0;
                readFailed = got < 0;
                break;
            }
            size_t written = 0;
            while (written < static_cast<size_t>(got) && !failed) {
                const ssize_t put =
                    Observe(File_Observer::Op_Write, name, start + done + written,
                            buffer.get() + written, static_cast<size_t>(got) - written)
                        ? -1
                        : pwrite(to, buffer.get() + written, static_cast<size_t>(got) - written,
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
    const int code = ended ? 0 : errno;
    if (failed)
        Fail(code);
    if (readFailed)
        source.Fail(code);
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
    errno = code;
    return done;
}

bool File::Flush(bool Data_Only) {
    if (!handle)
        return false;
    last = None; // a flush also allows the next operation to be either kind
    if (std::fflush(handle) != 0 || Observe(File_Observer::Op_Sync, name) ||
        (Data_Only ? fdatasync(fileno(handle)) : fsync(fileno(handle))) != 0) {
        Fail(errno);
        std::clearerr(handle);
        return false;
    }
    return true;
}

size_t File::Read_At(int64u offset, void* buffer, size_t count, int& failure) const {
    failure = 0;
    if (!handle) {
        failure = EBADF;
        return 0;
    }
    if (offset > static_cast<int64u>(INT64_MAX) ||
        count > static_cast<int64u>(INT64_MAX) - offset) {
        failure = EINVAL;
        return 0;
    }
    if (Observe(File_Observer::Op_Read, name, offset, nullptr, count)) {
        failure = errno;
        return 0;
    }
    char* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t got =
            pread(fileno(handle), bytes + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

bool File::Write_At(int64u offset, const void* buffer, size_t count) {
    if (!handle || append)
        return Fail(EBADF);
    if (offset > static_cast<int64u>(INT64_MAX) || count > static_cast<int64u>(INT64_MAX) - offset)
        return Fail(EINVAL);
    if (std::fflush(handle) != 0) {
        std::clearerr(handle);
        return Fail(errno);
    }
    if (Observe(File_Observer::Op_Write, name, offset, buffer, count))
        return Fail(errno);
    const char* bytes = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t put =
            pwrite(fileno(handle), bytes + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return Fail(put < 0 ? errno : EIO);
        done += static_cast<size_t>(put);
    }
    if (size != Unknown && offset + count > size)
        size = offset + count;
    return true;
}

bool File::Resize(int64u newSize) {
    if (!handle)
        return Fail(EBADF);
    if (newSize > static_cast<int64u>(INT64_MAX))
        return Fail(EINVAL);
    if (std::fflush(handle) != 0) {
        std::clearerr(handle);
        return Fail(errno);
    }
    if (Observe(File_Observer::Op_Truncate, name, newSize) ||
        ftruncate(fileno(handle), static_cast<off_t>(newSize)) != 0)
        return Fail(errno);
    size = newSize;
    position = Unknown;
    last = None;
    return true;
}

namespace {
// The names of the extended attributes of the open file, or false with errno. A file system
// without them has none.
bool Attribute_Names(int descriptor, std::vector<std::string>& names) {
    names.clear();
    std::vector<char> list;
    for (;;) {
        const ssize_t size = flistxattr(descriptor, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        if (size == 0)
            return true;
        list.resize(static_cast<size_t>(size));
        const ssize_t got = flistxattr(descriptor, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) // ERANGE: the list grew between both calls
            return false;
    }
    for (size_t at = 0; at < list.size();) {
        const size_t length = strnlen(list.data() + at, list.size() - at);
        if (length)
            names.emplace_back(list.data() + at, length);
        at += length + 1;
    }
    return true;
}

// The value of the attribute Name of the open file; false with errno (ENODATA when it has none).
bool Attribute_Get(int descriptor, const std::string& name, std::vector<char>& value) {
    for (;;) {
        const ssize_t size = fgetxattr(descriptor, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<size_t>(size));
        const ssize_t got = fgetxattr(descriptor, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
}

bool Attribute_Removable(const std::string& name) {
    return name.compare(0, 5, "user.") == 0 || name.compare(0, 17, "system.posix_acl_") == 0;
}
} // namespace

bool File::Attributes_Copy_From(const File& source) {
    if (!handle || !source.handle) {
        errno = EBADF;
        return false;
    }
    const int from = fileno(source.handle);
    const int to = fileno(handle);
    std::vector<std::string> names, present;
    if (!Attribute_Names(from, names) || !Attribute_Names(to, present))
        return false;
    std::vector<char> value, current;
    for (const std::string& attribute : names) {
        if (!Attribute_Get(from, attribute, value)) {
            if (errno == ENODATA)
                continue; // removed since it was listed
            return false;
        }
        // A label the system gave the new file already (a security attribute) is not set again,
        // which could need a privilege that keeping it does not.
        if (Attribute_Get(to, attribute, current) && current == value)
            continue;
        if (fsetxattr(to, attribute.c_str(), value.data(), value.size(), 0) != 0)
            return false;
    }
    for (const std::string& attribute : present)
        if (Attribute_Removable(attribute) &&
            std::find(names.begin(), names.end(), attribute) == names.end() &&
            fremovexattr(to, attribute.c_str()) != 0 && errno != ENODATA)
            return false;
    return true;
}

bool File::Reserve(int64u offset, int64u count) {
    if (!handle)
        return Fail(EBADF);
    if (!count)
        return true;
    if (offset > static_cast<int64u>(INT64_MAX) || count > static_cast<int64u>(INT64_MAX) - offset)
        return Fail(EINVAL);
    if (fallocate(fileno(handle), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(count)) == 0)
        return true;
    if (errno == EOPNOTSUPP || errno == ENOSYS)
        return true; // the writes themselves will tell
    return Fail(errno);
}

void File::Writeback_Start(int64u offset, int64u count) {
    // Only a hint: Flush still waits for every byte, and a failure here shows there.
    if (handle && offset <= static_cast<int64u>(INT64_MAX) &&
        count <= static_cast<int64u>(INT64_MAX))
        sync_file_range(fileno(handle), static_cast<off64_t>(offset), static_cast<off64_t>(count),
                        SYNC_FILE_RANGE_WRITE);
}

bool File::Sync_Directory(const Text& fileName) {
    const Text directory = Directory_Of(fileName);
    if (Observe(File_Observer::Op_Sync_Directory, directory))
        return false;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    const int code = errno;
    synced = ::close(fd) == 0 && synced;
    if (!synced && code)
        errno = code;
    return synced;
}

bool File::Exists(const Text& fileName) {
    struct stat st;
    return stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Delete(const Text& fileName) {
    return !Observe(File_Observer::Op_Unlink, fileName) && unlink(fileName.c_str()) == 0;
}

bool File::Move(const Text& source, const Text& destination, bool overwrite) {
    if (Observe(File_Observer::Op_Rename, source, 0, nullptr, 0, destination))
        return false;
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
