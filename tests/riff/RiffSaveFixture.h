// Sample files with their indexes, and a file saved through the handler that the checker then
// verifies: for the tests of the write engine and of Save.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "handler/Riff_Handler.h"
#include "riff/RiffCheck.h"
#include "riff/RiffFixture.h"

namespace fixture {

inline uint64_t TagAt(const Positions& p, const std::string& tag) {
    const auto it = p.find(tag);
    return it == p.end() ? 0 : it->second;
}

// The little-endian 32-bit value at At.
inline uint32_t Read32(const std::string& bytes, uint64_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Frames of odd and even sizes, so that padding bytes sit between them.
struct Frame {
    const char* Id;
    const char* Data;
};
inline const std::vector<Frame>& AviFrames() {
    static const std::vector<Frame> frames = {
        {"00dc", "frame-0"}, {"01wb", "pcm-0"}, {"00dc", "frame-one"}, {"01wb", "pcm-1234"}};
    return frames;
}
inline const std::vector<Frame>& AvixFrames() {
    static const std::vector<Frame> frames = {{"00dc", "frame-2!"}, {"01wb", "pcm"}};
    return frames;
}

// The frames as chunks tagged prefix0, prefix1...; the first (of odd size) without its padding
// byte when firstUnpadded.
inline std::vector<Node> FrameChunks(const std::vector<Frame>& frames, const std::string& prefix,
                                     bool firstUnpadded = false) {
    std::vector<Node> nodes;
    for (size_t i = 0; i < frames.size(); i++)
        nodes.push_back(chunk(frames[i].Id, frames[i].Data).tag(prefix + std::to_string(i)));
    if (firstUnpadded && !nodes.empty())
        nodes.front().nopad();
    return nodes;
}

// "idx1" entries of the frames tagged prefix0...: absolute positions, or offsets from the type
// of the "movi" list tagged movi.
inline std::string Idx1Of(const Positions& p, const std::vector<Frame>& frames,
                          const std::string& prefix, bool absolute) {
    std::vector<idx1_entry> entries;
    for (size_t i = 0; i < frames.size(); i++) {
        const uint64_t at = TagAt(p, prefix + std::to_string(i));
        entries.push_back({frames[i].Id, 0x10,
                           static_cast<uint32_t>(absolute ? at : at - TagAt(p, "movi") - 8),
                           static_cast<uint32_t>(std::string(frames[i].Data).size())});
    }
    return idx1(entries);
}

// The standard index of one stream over the frames tagged prefix0..., based at the "movi" list
// tagged movi.
inline std::string IxOf(const Positions& p, const std::vector<Frame>& frames,
                        const std::string& prefix, const std::string& movi, const std::string& id) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (size_t i = 0; i < frames.size(); i++)
        if (id == frames[i].Id)
            entries.push_back(
                {static_cast<uint32_t>(TagAt(p, prefix + std::to_string(i)) + 8 - TagAt(p, movi)),
                 static_cast<uint32_t>(std::string(frames[i].Data).size())});
    return ix(id, TagAt(p, movi), entries);
}

// A classic file: "hdrl", the chunks of middle, a "movi" list of the AVI frames, their "idx1"
// (absolute positions or offsets from the "movi" list type), then the chunks of end.
// FirstUnpadded: the first frame lacks its padding byte.
inline std::string ClassicAvi(const std::vector<Node>& middle, bool absolute = false,
                              const std::vector<Node>& end = {}, Positions* positions = nullptr,
                              bool firstUnpadded = false) {
    return build(
        [&](const Positions& p) {
            std::vector<Node> subs = {hdrl_av()};
            subs.insert(subs.end(), middle.begin(), middle.end());
            subs.push_back(list("movi", FrameChunks(AviFrames(), "f", firstUnpadded)).tag("movi"));
            subs.push_back(chunk("idx1", Idx1Of(p, AviFrames(), "f", absolute)));
            subs.insert(subs.end(), end.begin(), end.end());
            return std::vector<Node>{riff("AVI ", std::move(subs))};
        },
        positions);
}

// A classic file: "hdrl", the chunks of middle, then frames are grouped two by two in "rec " lists
// (odd sizes, so that padding bytes sit inside them), a filler between two of them; its "idx1"
// points at the lists, or at the chunks inside them, with absolute positions or offsets from the
// "movi" list type.
inline std::string RecordAvi(const std::vector<Node>& middle, bool atLists, bool absolute,
                             Positions* positions = nullptr) {
    return build(
        [&](const Positions& p) {
            std::vector<Node> records;
            std::vector<idx1_entry> entries;
            auto offset = [&](const std::string& tag) {
                return static_cast<uint32_t>(absolute ? TagAt(p, tag)
                                                      : TagAt(p, tag) - TagAt(p, "movi") - 8);
            };
            for (int i = 0; i < 6; i++) {
                const std::string n = std::to_string(i);
                const std::string video = "video " + n + std::string(i % 2, '!');
                const std::string audio = "pcm" + std::string(i % 3, '~');
                records.push_back(list("rec ", {chunk("00dc", video).tag("v" + n),
                                                chunk("01wb", audio).tag("a" + n)})
                                      .tag("r" + n));
                if (i == 2)
                    records.push_back(chunk("JUNK", "fill"));
                // Size field of the list: its type and both chunks, padding bytes included.
                const uint32_t listSize = static_cast<uint32_t>(
                    4 + 8 + video.size() + video.size() % 2 + 8 + audio.size() + audio.size() % 2);
                if (atLists) {
                    entries.push_back({"rec ", 0x10, offset("r" + n), listSize});
                } else {
                    entries.push_back(
                        {"00dc", 0x10, offset("v" + n), static_cast<uint32_t>(video.size())});
                    entries.push_back(
                        {"01wb", 0x10, offset("a" + n), static_cast<uint32_t>(audio.size())});
                }
            }
            std::vector<Node> subs = {hdrl_av()};
            subs.insert(subs.end(), middle.begin(), middle.end());
            subs.push_back(list("movi", std::move(records)).tag("movi"));
            subs.push_back(chunk("idx1", idx1(entries)));
            return std::vector<Node>{riff("AVI ", std::move(subs))};
        },
        positions);
}

// An OpenDML file: super indexes of both streams in "hdrl", the chunks of middle, the "movi" list
// of the AVI frames with their standard indexes ix00 and ix01, "idx1", the chunks of end; then an
// "AVIX" list with the AVIX frames and their standard indexes. IndexFirst puts the standard
// indexes in front of the frames of each "movi" list. FirstUnpadded: the first frame of the
// "AVI " list lacks its padding byte.
inline std::string OpenDmlAvi(const std::vector<Node>& middle, const std::vector<Node>& end = {},
                              bool indexFirst = false, Positions* positions = nullptr,
                              bool firstUnpadded = false) {
    return build(
        [&](const Positions& p) {
            auto movi = [&](const std::vector<Frame>& frames, const std::string& prefix,
                            const std::string& tag) {
                std::vector<Node> subs =
                    FrameChunks(frames, prefix, firstUnpadded && tag == "movi");
                std::vector<Node> indexes = {
                    chunk("ix00", IxOf(p, frames, prefix, tag, "00dc")).tag(tag + "ix00"),
                    chunk("ix01", IxOf(p, frames, prefix, tag, "01wb")).tag(tag + "ix01")};
                subs.insert(indexFirst ? subs.begin() : subs.end(), indexes.begin(), indexes.end());
                return list("movi", std::move(subs)).tag(tag);
            };
            auto strl = [&](const std::string& strh_, const std::string& strf_,
                            const std::string& id, const std::string& ixId) {
                return list(
                    "strl",
                    {chunk("strh", strh_), chunk("strf", strf_),
                     chunk("indx", indx(id, {TagAt(p, "movi" + ixId), TagAt(p, "movix" + ixId)}))});
            };
            Node hdrl = list(
                "hdrl",
                {chunk("avih", avih(40000, 3)),
                 strl(strh("vids", 1, 25), strf_vids(320, 240, 24, "DIVX", 230400), "00dc", "ix00"),
                 strl(strh("auds", 1, 48000), strf_auds(1, 2, 48000, 192000, 16), "01wb", "ix01"),
                 list("odml", {chunk("dmlh", dmlh(3))})});
            std::vector<Node> subs = {hdrl};
            subs.insert(subs.end(), middle.begin(), middle.end());
            subs.push_back(movi(AviFrames(), "f", "movi"));
            subs.push_back(chunk("idx1", Idx1Of(p, AviFrames(), "f", false)));
            subs.insert(subs.end(), end.begin(), end.end());
            return std::vector<Node>{riff("AVI ", std::move(subs)),
                                     riff("AVIX", {movi(AvixFrames(), "g", "movix")})};
        },
        positions);
}

inline struct stat StatOf(const std::string& path) {
    struct stat s = {};
    stat(path.c_str(), &s);
    return s;
}

inline bool Exists(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0;
}

// A file of Size bytes holding the pieces at their positions and holes elsewhere; false when
// the file system refuses a file of that size.
inline bool WriteSparse(const std::string& path, uint64_t size,
                        const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [at, bytes] : pieces)
        written = written && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                                 static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
}

// The first Count bytes of a file.
inline std::string ReadHead(const std::string& path, size_t count) {
    std::string head(count, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? 0 : pread(fd, head.data(), count, 0);
    if (fd >= 0)
        close(fd);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

typedef std::vector<std::pair<std::string, std::string>> Fields;

// A file in its own directory, opened by a handler; what it was before the first save.
struct Saving {
    TempDir Dir;
    std::string Path;
    std::string Before; // the bytes, when the file was made from bytes
    Check Before_Check;
    Riff_Handler H;
    bool Written = false;
    bool Opened = false;

    explicit Saving(const std::string& bytes, const std::function<void(Riff_Handler&)>& setup = {})
        : Saving(
              [&bytes](const std::string& path) {
                  WriteFile(path, bytes);
                  return true;
              },
              setup) {
        Before = bytes;
    }

    // For files too large to be held in memory: Write makes the file at the path it is given,
    // false when the file system refuses.
    Saving(const std::function<bool(const std::string&)>& write,
           const std::function<void(Riff_Handler&)>& setup) {
        Path = Dir / "clip.avi";
        Written = write(Path);
        if (!Written)
            return;
        Before_Check = CheckFile(Path);
        if (setup)
            setup(H);
        Opened = H.Open(Path) && H.File_IsValid;
    }

    // Sets the fields, without validation rules, and saves.
    bool Save(const Fields& fields) {
        for (const auto& [name, value] : fields)
            if (!H.Set(name, value, Riff_Handler::rules()))
                return false;
        return H.Save();
    }

    std::string Bytes() const { return ReadFile(Path); }
    ino_t Inode() const { return StatOf(Path).st_ino; }
};

// After a save: no temporary file is left, the file checks clean, its streams hold the data they
// held before, and a fresh reading gives the values. Returns what the checker found.
inline Check ExpectSaved(const Saving& s, const Fields& values) {
    EXPECT_FALSE(Exists(s.Path + ".tmp"));
    Check after = CheckFile(s.Path);
    EXPECT_EQ(after.Problems_Text(), "");
    EXPECT_FALSE(s.Before_Check.Stream_MD5.empty());
    EXPECT_EQ(after.Stream_MD5, s.Before_Check.Stream_MD5);
    EXPECT_EQ(after.Stream_Chunks, s.Before_Check.Stream_Chunks);
    Riff_Handler fresh;
    EXPECT_TRUE(fresh.Open(s.Path));
    EXPECT_TRUE(fresh.File_IsValid) << fresh.PerFile_Error_Get();
    for (const auto& [name, value] : values)
        EXPECT_EQ(fresh.Get(name), value) << name;
    return after;
}

} // namespace fixture
