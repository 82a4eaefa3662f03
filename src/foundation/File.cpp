#include "foundation/File.h"

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // A directory opens as a stream on this system but has no bytes to read.
    struct stat st;
    if (handle && (fstat(fileno(handle), &st) != 0 || S_ISDIR(st.st_mode))) {
        std::fclose(handle);
        handle = nullptr;
    }
    return handle != nullptr;
}

bool File::Create(const Text& newName, bool overwrite) {
    Close();
    name = newName;
    if (!overwrite && Exists(newName))
        return false;
    handle = std::fopen(newName.c_str(), "w+b");
    return handle != nullptr;
}

void File::Close() {
    if (handle) {
        std::fclose(handle);
        handle = nullptr;
    }
    position = Unknown;
    size = Unknown;
    last = None;
}

void File::Switch(last_t next) {
    if (last != None && last != next)
        fseeko(handle, 0, SEEK_CUR);
    last = next;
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
    Switch(Reading);
    const size_t got = std::fread(buffer, 1, count, handle);
    if (position != Unknown)
        position += got;
    return got;
}

size_t File::Write(const void* buffer, size_t count) {
    if (!handle)
        return 0;
    Switch(Writing);
    const size_t written = std::fwrite(buffer, 1, count, handle);
    if (written != count || std::ferror(handle)) {
        std::clearerr(handle);
        position = Unknown;
        return 0;
    }
    if (position != Unknown)
        position += count;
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
    if (fseeko(handle, 0, SEEK_END) != 0)
        return Unknown;
    const off_t end = ftello(handle);
    fseeko(handle, current, SEEK_SET);
    last = None;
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

bool File::Exists(const Text& fileName) {
    struct stat st;
    return stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Delete(const Text& fileName) {
    return unlink(fileName.c_str()) == 0;
}

bool File::Move(const Text& source, const Text& destination, bool overwrite) {
    if (overwrite && Exists(source))
        unlink(destination.c_str());
    return std::rename(source.c_str(), destination.c_str()) == 0;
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
