// A checker of written AVI files, independent of the chunk tree: walks the bytes as RIFF, checks
// every index against the chunks it points at, and digests the audio and video data per stream,
// so that a test can tell a saved file from a damaged one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

// One chunk as the bytes lay it out.
struct CheckedChunk {
    std::string Path; // ids from the top, lists by their type: "AVI /hdrl/strl/strh"
    std::string Id;   // chunk id, or list type
    bool IsList = false;
    uint64_t Position = 0;     // of the header
    uint64_t Content_Size = 0; // a list's without its type
};

struct Check {
    // Every problem found, one sentence each; empty for a sound file.
    std::vector<std::string> Problems;
    // Every chunk, in file order.
    std::vector<CheckedChunk> Chunks;
    // MD5 of the data chunks of each stream ("00", "01"...), in file order over all "movi" lists
    // and the record lists in them, as 32 lowercase hexadecimal digits; and how many chunks fed
    // each.
    std::map<std::string, std::string> Stream_MD5;
    std::map<std::string, size_t> Stream_Chunks;
    // Whether the "idx1" entries hold absolute positions; none without entries.
    std::optional<bool> Idx1_IsAbsolute;

    // The problems, one per line.
    std::string Problems_Text() const;
    // The first chunk at Path, or none.
    const CheckedChunk* Find(const std::string& path) const;
    // The chunks directly inside the list at Path: lists by their type, other chunks as
    // "id:content size", separated by blanks ("hdrl INFO JUNK:80 movi idx1:64").
    std::string Outline(const std::string& path) const;
};

Check CheckBytes(std::string_view bytes);
// The file is mapped, not read: large sparse files cost no memory.
Check CheckFile(const std::string& path);

} // namespace fixture
