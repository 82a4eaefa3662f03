// Builds RIFF/AVI bytes from a compact description, writes them to a temporary file and reads
// them through the chunk tree.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <ostream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "riff/Riff_AVI.h"

namespace fixture {

//---------------------------------------------------------------------------
// Little-endian values as bytes

inline std::string le16(uint16_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
inline std::string le32(uint32_t v) {
    return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16));
}
inline std::string le64(uint64_t v) {
    return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32));
}
inline std::string zeros(size_t n) {
    return std::string(n, '\0');
}

//---------------------------------------------------------------------------
// Description of a file

struct Node {
    enum kind { Plain, List, Top, Raw };
    kind Kind = Plain;
    std::string Id;      // chunk id, or list type
    std::string Content; // content of a plain chunk, bytes of a raw run
    std::vector<Node> Subs;
    std::optional<uint32_t> Size; // size field written instead of the true one
    bool Pad = true;              // write the padding byte after an odd content
    std::string Tag;              // name under which build() reports the header position

    Node& size(uint32_t s) {
        Size = s;
        return *this;
    }
    Node& nopad() {
        Pad = false;
        return *this;
    }
    Node& tag(const std::string& t) {
        Tag = t;
        return *this;
    }
};

inline Node chunk(const std::string& id, const std::string& content = {}) {
    Node n;
    n.Id = id;
    n.Content = content;
    return n;
}
inline Node list(const std::string& type, std::vector<Node> subs = {}) {
    Node n;
    n.Kind = Node::List;
    n.Id = type;
    n.Subs = std::move(subs);
    return n;
}
inline Node riff(const std::string& type, std::vector<Node> subs = {}) {
    Node n = list(type, std::move(subs));
    n.Kind = Node::Top;
    return n;
}
// Bytes written as they are, with no header.
inline Node raw(const std::string& bytes) {
    Node n;
    n.Kind = Node::Raw;
    n.Content = bytes;
    return n;
}

typedef std::map<std::string, uint64_t> Positions;

namespace detail {
inline void emit(const Node& n, std::string& out, Positions& positions) {
    if (!n.Tag.empty())
        positions[n.Tag] = out.size();
    if (n.Kind == Node::Raw) {
        out += n.Content;
        return;
    }
    std::string body;
    if (n.Kind == Node::Plain) {
        out += n.Id;
        body = n.Content;
    } else {
        out += n.Kind == Node::Top ? "RIFF" : "LIST";
    }
    const size_t sizePos = out.size();
    out += le32(0);
    if (n.Kind == Node::Plain) {
        out += body;
    } else {
        out += n.Id;
        for (const Node& sub : n.Subs)
            emit(sub, out, positions);
    }
    const uint64_t contentSize = out.size() - sizePos - 4;
    out.replace(sizePos, 4, le32(n.Size ? *n.Size : static_cast<uint32_t>(contentSize)));
    if (contentSize % 2 && n.Pad)
        out += '\0';
}
} // namespace detail

// Bytes of the nodes in order, and the header position of every tagged node.
inline std::string build(const std::vector<Node>& nodes, Positions* positions = nullptr) {
    std::string out;
    Positions local;
    for (const Node& n : nodes)
        detail::emit(n, out, positions ? *positions : local);
    return out;
}

// For contents that hold positions (indexes): lays the file out once to learn the positions of
// the tagged nodes, then builds it again with them. The sizes must not depend on the positions.
inline std::string build(const std::function<std::vector<Node>(const Positions&)>& make,
                         Positions* positions = nullptr) {
    Positions first;
    build(make(first), &first);
    Positions second;
    std::string bytes = build(make(first), &second);
    if (positions)
        *positions = second;
    return bytes;
}

//---------------------------------------------------------------------------
// Contents of the AVI headers and indexes

inline std::string avih(uint32_t microSecPerFrame, uint32_t totalFrames, uint32_t streams = 2) {
    return le32(microSecPerFrame) + le32(0) + le32(0) + le32(0x10) + le32(totalFrames) + le32(0) +
           le32(streams) + le32(0) + le32(320) + le32(240) + zeros(16);
}
inline std::string strh(const std::string& type, uint32_t scale, uint32_t rate,
                        uint32_t length = 0) {
    return type + zeros(16) + le32(scale) + le32(rate) + le32(0) + le32(length) + zeros(20);
}
inline std::string strf_vids(uint32_t width, uint32_t height, uint16_t bitCount,
                             const std::string& compression, uint32_t sizeImage) {
    return le32(40) + le32(width) + le32(height) + le16(1) + le16(bitCount) + compression +
           le32(sizeImage) + zeros(16);
}
inline std::string strf_auds(uint16_t formatTag, uint16_t channels, uint32_t samplesPerSec,
                             uint32_t avgBytesPerSec, uint16_t bitsPerSample) {
    return le16(formatTag) + le16(channels) + le32(samplesPerSec) + le32(avgBytesPerSec) +
           le16(static_cast<uint16_t>(channels * bitsPerSample / 8)) + le16(bitsPerSample);
}
inline std::string dmlh(uint32_t totalFrames) {
    return le32(totalFrames) + zeros(244);
}

struct idx1_entry {
    std::string id;
    uint32_t flags;
    uint32_t offset;
    uint32_t size;
};
inline std::string idx1(const std::vector<idx1_entry>& entries) {
    std::string s;
    for (const auto& e : entries)
        s += e.id + le32(e.flags) + le32(e.offset) + le32(e.size);
    return s;
}

// Super index ("indx") listing standard index chunks at the given positions.
inline std::string indx(const std::string& chunkId, const std::vector<uint64_t>& positions,
                        uint8_t subType = 0, uint16_t longsPerEntry = 4, uint8_t type = 0,
                        std::optional<uint32_t> entriesInUse = std::nullopt) {
    std::string s = le16(longsPerEntry) + std::string(1, static_cast<char>(subType)) +
                    std::string(1, static_cast<char>(type)) +
                    le32(entriesInUse ? *entriesInUse : static_cast<uint32_t>(positions.size())) +
                    chunkId + zeros(12);
    for (uint64_t p : positions)
        s += le64(p) + le32(0x1000) + le32(1);
    return s;
}

// Standard index (ix##): entries of (offset from base, size).
inline std::string ix(const std::string& chunkId, uint64_t base,
                      const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                      uint16_t longsPerEntry = 2, uint8_t type = 1,
                      std::optional<uint32_t> entriesInUse = std::nullopt) {
    std::string s = le16(longsPerEntry) + std::string(1, '\0') +
                    std::string(1, static_cast<char>(type)) +
                    le32(entriesInUse ? *entriesInUse : static_cast<uint32_t>(entries.size())) +
                    chunkId + le64(base) + le32(0);
    for (const auto& e : entries) {
        s += le32(e.first) + le32(e.second);
        if (longsPerEntry == 3)
            s += le32(e.first);
    }
    return s;
}

// "hdrl" of a file with one video stream (00) and one audio stream (01).
inline Node hdrl_av(std::vector<Node> videoExtra = {}, std::vector<Node> hdrlExtra = {}) {
    std::vector<Node> videoStrl = {chunk("strh", strh("vids", 1, 25)),
                                   chunk("strf", strf_vids(320, 240, 24, "DIVX", 230400))};
    for (Node& n : videoExtra)
        videoStrl.push_back(std::move(n));
    std::vector<Node> subs = {chunk("avih", avih(40000, 3)), list("strl", std::move(videoStrl)),
                              list("strl", {chunk("strh", strh("auds", 1, 48000)),
                                            chunk("strf", strf_auds(1, 2, 48000, 192000, 16))})};
    for (Node& n : hdrlExtra)
        subs.push_back(std::move(n));
    return list("hdrl", std::move(subs));
}

// A small valid file: the "hdrl" of hdrl_av, the extra chunks, then a "movi" with one video
// and one audio chunk.
inline std::string small_avi(std::vector<Node> extra = {}) {
    std::vector<Node> subs = {hdrl_av()};
    for (Node& n : extra)
        subs.push_back(std::move(n));
    subs.push_back(list("movi", {chunk("00dc", "abcd"), chunk("01wb", "xy")}));
    return build({riff("AVI ", std::move(subs))});
}

//---------------------------------------------------------------------------
// Reading

struct Reading {
    std::unique_ptr<Riff> Root;
    std::string Error;      // what() of the exception that stopped the reading, empty if none
    std::string Error_Kind; // its code, by Result_Kind

    Riff_Base::global& Global() const { return *Root->Global; }
    std::string Trace() const { return Root->Global->Trace.str(); }
    // The sub-chunk at the given path of indexes below the root.
    Riff_Base& At(std::initializer_list<size_t> path) const {
        Riff_Base* node = Root.get();
        for (size_t i : path)
            node = node->Subs.at(i).get();
        return *node;
    }
};

inline std::string TempPath(const std::string& suffix = ".avi") {
    static int counter = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "riff";
    for (char& c : name)
        if (c == '/')
            c = '_';
    // The process id keeps runs of the suite from different checkouts apart.
    return ::testing::TempDir() + "reelmark_" + name + "_" + std::to_string(getpid()) + "_" +
           std::to_string(counter++) + suffix;
}

// A short name of the code of a reading's error, for the tables of cases.
inline std::string Result_Kind(Result::code_t code) {
    switch (code) {
    case Result::Invalid:
        return "invalid";
    case Result::Read_Failed:
        return "read_failed";
    case Result::Unsupported:
        return "unsupported";
    case Result::Canceled:
        return "canceled";
    default:
        return "other " + std::to_string(static_cast<int>(code));
    }
}

// Reads a file the way the handler does: options first, then the whole file from the root.
inline Reading ReadPath(const std::string& path,
                        const std::function<void(Riff_Base::global&)>& options = {}) {
    Reading r;
    r.Root = std::make_unique<Riff>();
    Riff_Base::global& g = *r.Root->Global;
    g.File.Name = path;
    if (!g.File.In.Open(path)) {
        r.Error = "cannot open " + path;
        r.Error_Kind = "open";
        return r;
    }
    g.File.Size = g.File.In.Size_Get();
    if (options)
        options(g);
    try {
        r.Root->Read_File();
    } catch (const Riff_Error& e) {
        r.Error = e.what();
        r.Error_Kind = Result_Kind(e.Code());
    }
    g.File.In.Close();
    return r;
}

inline Reading ReadBytes(const std::string& bytes,
                         const std::function<void(Riff_Base::global&)>& options = {}) {
    const std::string path = TempPath();
    WriteFile(path, bytes);
    Reading r = ReadPath(path, options);
    std::remove(path.c_str());
    return r;
}

inline void MD5_On(Riff_Base::global& g) {
    g.Options.MD5_Generate = true;
}

//---------------------------------------------------------------------------
// Byte coverage of a list's sub-chunks

// A chunk directly inside a list, as the bytes of the file lay it out.
struct Span {
    std::string Id; // chunk id, or list type
    uint64_t Position = 0;
    uint64_t Header = 0; // 8, or 12 for a list
    uint64_t Content_Size = 0;
    uint64_t Size = 0; // header, content, and the padding byte when the file has one

    bool operator==(const Span&) const = default;
};
inline int32u CodeOf(const std::string& id) {
    int32u code = 0;
    for (size_t i = 0; i < 4; i++)
        code = code << 8 | static_cast<unsigned char>(i < id.size() ? id[i] : '\0');
    return code;
}
inline std::ostream& operator<<(std::ostream& out, const Span& s) {
    return out << s.Id << "@" << s.Position << "+" << s.Size;
}

// The chunks of the bytes [begin, end), parsed without the chunk tree. After an odd content, a
// byte that may start an id is taken as the next chunk and any other byte as padding, as the
// reader does.
inline std::vector<Span> SpansOf(const std::string& bytes, uint64_t begin, uint64_t end) {
    std::vector<Span> spans;
    uint64_t p = begin;
    while (p + 8 <= end) {
        Span s;
        s.Position = p;
        s.Id = bytes.substr(p, 4);
        const uint32_t size = static_cast<uint32_t>(static_cast<unsigned char>(bytes[p + 4])) |
                              static_cast<uint32_t>(static_cast<unsigned char>(bytes[p + 5])) << 8 |
                              static_cast<uint32_t>(static_cast<unsigned char>(bytes[p + 6]))
                                  << 16 |
                              static_cast<uint32_t>(static_cast<unsigned char>(bytes[p + 7])) << 24;
        s.Header = 8;
        s.Content_Size = size;
        if (s.Id == "LIST" || s.Id == "RIFF") {
            s.Id = bytes.substr(p + 8, 4);
            s.Header = 12;
            s.Content_Size -= 4;
        }
        s.Size = 8 + size;
        const uint64_t after = p + s.Size;
        if (size % 2 && after < bytes.size()) {
            const char c = bytes[after];
            if (!(c == ' ' || (c >= 'A' && c <= 'z')))
                s.Size++;
        }
        spans.push_back(s);
        p += s.Size;
    }
    return spans;
}

// One chunk that a list's sub-chunk objects stand for.
struct Tile {
    Span Chunk;
    size_t Sub;  // index of the sub-chunk object that stands for it
    bool Folded; // that object is a header-less placeholder
};

// What the sub-chunks of a list stand for, in order: an object for its own chunk, a placeholder
// for the chunks parsed from the bytes it covers. Fails the test when a sub-chunk does not start
// where the previous one ended.
inline std::vector<Tile> TilesOf(const std::string& bytes, const Riff_Base& list) {
    std::vector<Tile> tiles;
    uint64_t next = list.Chunk.File_In_Position + list.Chunk.Header_Size();
    for (size_t i = 0; i < list.Subs.size(); i++) {
        const Riff_Base::chunk& c = list.Subs[i]->Chunk;
        EXPECT_EQ(c.File_In_Position, next) << "sub-chunk " << i;
        if (c.IsVirtual && !c.Name && !c.Content_Buffer) {
            EXPECT_FALSE(c.CanMove) << "sub-chunk " << i;
            for (const Span& s : SpansOf(bytes, c.File_In_Position, c.End()))
                tiles.push_back({s, i, true});
            next = c.End();
            continue;
        }
        Span s;
        s.Id = std::string(Text().From_CC4(c.Name));
        s.Position = c.File_In_Position;
        s.Header = c.Header_Size();
        s.Content_Size = c.Content_Size;
        // A chunk marked by the padding correction has no padding byte in the file.
        s.Size = s.Header + c.Content_Size + (c.Content_Size % 2 && !c.Content_Size_IsModified);
        tiles.push_back({s, i, false});
        next = s.Position + s.Size;
    }
    return tiles;
}

inline std::vector<Span> SpansOf(const std::vector<Tile>& tiles) {
    std::vector<Span> spans;
    for (const Tile& t : tiles)
        spans.push_back(t.Chunk);
    return spans;
}

} // namespace fixture
