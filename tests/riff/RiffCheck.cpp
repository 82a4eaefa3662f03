/*
 * Walks the bytes of an AVI file recursively, records each chunk it can delimit, and then judges
 * the indexes by looking up the positions they hold among those chunks. CheckFile maps a file and
 * hands its bytes to CheckBytes, which runs one Walker over them: Walk_Top fills the chunk list,
 * then Check_Indexes and Digest_Streams read it. The walk has to come first, since the later steps
 * go by what it recorded. They all write into the same Check, where damage ends up as text in
 * Problems.
 */
#include "riff/RiffCheck.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

namespace fixture {

namespace {

// The caller makes sure that four bytes exist at this position, as operator[] of the view checks
// no range. Each byte passes through unsigned char because a plain char may be signed: 0xFF would
// then widen to 0xFFFFFFFF and spoil the higher bytes. The bytes 10 01 00 00 give 0x110.
uint32_t Le32(std::string_view b, uint64_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t Le16(std::string_view b, uint64_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Le64(std::string_view b, uint64_t at) {
    return Le32(b, at) | static_cast<uint64_t>(Le32(b, at + 4)) << 32;
}

// Printable form of a four-character code for the messages.
std::string Printable(std::string_view id) {
    std::string out;
    for (char c : id) {
        if (c >= 0x20 && c < 0x7F) {
            out += c;
        } else {
            // Room for the backslash, the x, two digits and the final zero.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        }
    }
    return out;
}

// Two digits and a known suffix: "01wb" passes, "ix01" does not. The size is tested first because
// the indexing and substr(2) rely on it.
bool IsDataId(const std::string& id) {
    if (id.size() != 4)
        return false;
    const std::string suffix = id.substr(2);
    return id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9' &&
           (suffix == "db" || suffix == "dc" || suffix == "wb" || suffix == "pc");
}
// Takes the letters on either side of the stream number, "ix00" as well as "00ix".
bool IsStandardIndexId(const std::string& id) {
    return id.size() == 4 && (id.compare(0, 2, "ix") == 0 || id.compare(2, 2, "ix") == 0);
}

// The lists whose place is fixed: each may only sit directly inside one of these list types.
const std::map<std::string, std::set<std::string>> List_Parents = {
    {"hdrl", {"AVI "}}, {"INFO", {"AVI "}}, {"Tdat", {"AVI "}}, {"movi", {"AVI ", "AVIX"}},
    {"strl", {"hdrl"}}, {"odml", {"hdrl"}}, {"rec ", {"movi"}},
};

// Keeps a view of the bytes and a reference to the result, so both must outlive it. Walk_Top has
// to run before the other steps, and nothing may be added to R.Chunks once At_Header refers to it.
class Walker {
public:
    Walker(std::string_view bytes, Check& result) : B(bytes), R(result) {}

    void Walk_Top() {
        if (B.empty()) {
            Problem("the file is empty");
            return;
        }
        Walk("", "", 0, B.size());
        size_t riffs = 0;
        for (const CheckedChunk& c : R.Chunks) {
            // Only a top-level list has a path equal to its id; a nested chunk has its parent's
            // path and a slash in front.
            if (c.Path != c.Id)
                continue;
            // The first RIFF list must be "AVI ", each later one "AVIX". The increment happens
            // here, so the message below counts from one.
            const std::string expected = riffs++ ? "AVIX" : "AVI ";
            if (c.Id != expected)
                Problem("RIFF list " + std::to_string(riffs) + " at " + std::to_string(c.Position) +
                        " has the type \"" + Printable(c.Id) + "\", not \"" + expected + "\"");
        }
    }

    void Problem(const std::string& text) { R.Problems.push_back(text); }

    // The chunks of the content [begin, end) of the list at parentPath of type parentType ("" for
    // the file itself).
    void Walk(const std::string& parentPath, const std::string& parentType, uint64_t begin,
              uint64_t end) {
        const std::string where = parentPath.empty() ? "the file" : "\"" + parentPath + "\"";
        uint64_t p = begin;
        // p never passes end: a chunk is stepped over only if it fits, and a padding byte only
        // where one exists. That keeps the unsigned end - p from wrapping.
        while (p < end) {
            if (end - p < 8) {
                Problem(std::to_string(end - p) + " bytes left over at " + std::to_string(p) +
                        " in " + where);
                return;
            }
            std::string id(B.substr(p, 4));
            const uint64_t size = Le32(B, p + 4);
            const bool isList = id == "RIFF" || id == "LIST";
            const std::string at = Printable(id) + " at " + std::to_string(p);
            // At least 8 bytes are left here, so the subtraction cannot wrap. With end 100 and p
            // 80, a chunk may hold up to 12 bytes.
            if (size > end - p - 8) {
                Problem(at + ": size " + std::to_string(size) + " goes past the end of " + where +
                        " (" + std::to_string(end) + ")");
                // Without a usable size the next header cannot be found, so the rest of this list
                // is given up. The caller still goes on behind the list, whose own size it has
                // checked.
                return;
            }
            // "RIFF" belongs at the top and nowhere else. A stray chunk at the top ends the walk,
            // while a nested RIFF list is reported and then walked like any other list.
            if (parentType.empty() != (id == "RIFF")) {
                Problem(at + ": " +
                        (parentType.empty() ? "the file holds RIFF lists only"
                                            : "a RIFF list inside " + where));
                if (parentType.empty())
                    return;
            }
            CheckedChunk c;
            c.Position = p;
            c.IsList = isList;
            if (isList) {
                if (size < 4) {
                    Problem(at + ": a list of " + std::to_string(size) +
                            " bytes has no room for its type");
                    return;
                }
                // A list goes by its type, not by "LIST" or "RIFF", and the four type bytes are
                // taken off its size: 64 is recorded as 60.
                c.Id = std::string(B.substr(p + 8, 4));
                c.Content_Size = size - 4;
            } else {
                c.Id = id;
                c.Content_Size = size;
            }
            c.Path = parentPath.empty() ? c.Id : parentPath + "/" + c.Id;
            // Types that are not in the table may sit anywhere. The test of isList matters because
            // a plain chunk may carry the same four characters.
            const auto place = List_Parents.find(c.Id);
            if (isList && place != List_Parents.end() && !place->second.count(parentType))
                Problem("list \"" + Printable(c.Id) + "\" at " + std::to_string(p) + " inside " +
                        where);
            // Recorded before the recursion, so that a list stands ahead of its children. The
            // recursion may reallocate the vector, which is why c is a copy and not a reference
            // into it.
            R.Chunks.push_back(c);
            if (isList)
                Walk(c.Path, c.Id, p + 12, p + 8 + size);
            p += 8 + size;
            // The stored size leaves the padding byte out. A chunk at 100 with size 3 ends at 111;
            // a zero there is skipped and the next header read at 112, but an "L" at 111 is read
            // as the start of that header.
            if (size % 2) {
                // A byte that may start an id is taken as the next chunk, as readers do, so that
                // the rest of a file that lacks a padding byte is still checked.
                const bool missing = p >= end || B[p] == ' ' || (B[p] >= 'A' && B[p] <= 'z');
                if (missing)
                    Problem(Printable(c.Path) + " at " + std::to_string(c.Position) +
                            ": odd size without a padding byte");
                else if (B[p] != 0)
                    Problem(Printable(c.Path) + " at " + std::to_string(c.Position) +
                            ": padding byte is not zero");
                if (!missing)
                    p++;
            }
        }
    }

    void Check_Indexes() {
        // The map has to be complete before the first check, since an index may point at chunks
        // further on. Lists are left out, so an entry that points at a list header finds no chunk.
        for (size_t i = 0; i < R.Chunks.size(); i++)
            if (!R.Chunks[i].IsList)
                At_Header[R.Chunks[i].Position] = i;
        Check_Idx1();
        for (const CheckedChunk& c : R.Chunks) {
            if (c.IsList)
                continue;
            if (c.Id == "indx")
                Check_Super_Index(c);
            else if (IsStandardIndexId(c.Id))
                Check_Standard_Index(c);
        }
    }

    void Digest_Streams() {
        struct Free {
            void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
        };
        // One running digest per stream, opened at its first chunk, so that a stream's chunks hash
        // as one run of bytes even with other streams between them.
        std::map<std::string, std::unique_ptr<EVP_MD_CTX, Free>> contexts;
        for (const CheckedChunk& c : R.Chunks) {
            if (c.IsList || !IsDataId(c.Id))
                continue;
            // Cuts off the slash and the id: "AVI /movi/00dc" becomes "AVI /movi", whose last four
            // characters are the type of the enclosing list.
            const std::string parent = c.Path.substr(0, c.Path.size() - 5);
            const std::string parentType =
                parent.size() >= 4 ? parent.substr(parent.size() - 4) : "";
            if (parentType != "movi" && parentType != "rec ")
                continue;
            // The two digits alone pick the stream, so "00db", "00dc" and "00pc" feed the same
            // digest.
            const std::string stream = c.Id.substr(0, 2);
            auto& context = contexts[stream];
            if (!context) {
                context.reset(EVP_MD_CTX_new());
                EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
            }
            // Skips the 8 header bytes and leaves out the padding byte. The range lies inside B
            // because the walk records only chunks that fit.
            EVP_DigestUpdate(context.get(), B.data() + c.Position + 8, c.Content_Size);
            R.Stream_Chunks[stream]++;
        }
        for (auto& [stream, context] : contexts) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(context.get(), digest, &length);
            std::string hex;
            for (unsigned int i = 0; i < length; i++) {
                char two[3];
                std::snprintf(two, sizeof two, "%02x", digest[i]);
                hex += two;
            }
            R.Stream_MD5[stream] = hex;
        }
    }

private:
    // The chunk whose header is at Position, or none.
    const CheckedChunk* Header_At(uint64_t position) const {
        // The pointer leads into R.Chunks and stays valid because no chunk is added after the
        // walk.
        const auto found = At_Header.find(position);
        return found == At_Header.end() ? nullptr : &R.Chunks[found->second];
    }

    void Check_Idx1() {
        const CheckedChunk* idx1 = R.Find("AVI /idx1");
        if (!idx1)
            return;
        const CheckedChunk* movi = R.Find("AVI /movi");
        const uint64_t content = idx1->Position + 8;
        // One shorter than an entry holds none, and readers take it as such.
        if (idx1->Content_Size > 16 && idx1->Content_Size % 16)
            Problem("idx1: " + std::to_string(idx1->Content_Size % 16) +
                    " bytes after the last whole entry");
        // Rounding down keeps each entry inside the content, so the reads below need no range
        // check. Of the 16 bytes, the id at 0, the offset at 8 and the length at 12 are used.
        for (uint64_t e = 0; e < idx1->Content_Size / 16; e++) {
            const uint64_t at = content + 16 * e;
            const std::string id(B.substr(at, 4));
            // Other entries ("rec " lists) are not checked.
            if (!IsDataId(id) && !IsStandardIndexId(id))
                continue;
            const uint32_t offset = Le32(B, at + 8);
            const uint32_t length = Le32(B, at + 12);
            const std::string entry = "idx1 entry " + std::to_string(e) + " (" + Printable(id) +
                                      ", offset " + std::to_string(offset) + ")";
            // A relative offset counts from the list type, 8 bytes behind the list header: with
            // "movi" at 200, offset 4 means 212, the first chunk in the list. Without a "movi"
            // list the value is one at which no chunk can start.
            const uint64_t relative = movi ? movi->Position + 8 + offset : UINT64_MAX;
            if (!R.Idx1_IsAbsolute) {
                // The first entry tells the form, as readers take it.
                const CheckedChunk* r = Header_At(relative);
                // The id has to match as well as the position, and the relative form wins if both
                // fit. Once set, the form holds for all later entries.
                const CheckedChunk* a = Header_At(offset);
                if (r && r->Id == id)
                    R.Idx1_IsAbsolute = false;
                else if (a && a->Id == id)
                    R.Idx1_IsAbsolute = true;
                else {
                    Problem(entry + " points at no " + Printable(id) +
                            " chunk, neither from the \"movi\" list nor from the file start");
                    // With the form unknown, no later entry could be judged.
                    return;
                }
            }
            const uint64_t target = *R.Idx1_IsAbsolute ? offset : relative;
            // Existence, id and length are tested in this order and the chain stops at the first
            // mismatch, so an entry yields one problem at most.
            const CheckedChunk* c = Header_At(target);
            if (!c)
                Problem(entry + ": no chunk starts at " + std::to_string(target));
            else if (c->Id != id)
                Problem(entry + " points at " + Printable(c->Id));
            else if (c->Content_Size != length)
                Problem(entry + ": length " + std::to_string(length) + ", the chunk holds " +
                        std::to_string(c->Content_Size));
        }
    }

    // The header fields both kinds of OpenDML index start with; false when the content is too
    // short for them and Entry_Size bytes per entry in use.
    bool Index_Header(const CheckedChunk& c, uint64_t entrySize, const std::string& name) {
        if (c.Content_Size < 24) {
            Problem(name + ": content of " + std::to_string(c.Content_Size) +
                    " bytes, too short for an index header");
            return false;
        }
        const uint64_t count = Le32(B, c.Position + 8 + 4);
        // The division rounds down, so spare bytes are accepted: 60 bytes of content leave 36
        // behind the header, room for two entries of 16. Callers loop over count only after this
        // test, which keeps their reads inside the chunk.
        if (count > (c.Content_Size - 24) / entrySize) {
            Problem(name + ": " + std::to_string(count) + " entries do not fit in " +
                    std::to_string(c.Content_Size) + " bytes");
            return false;
        }
        return true;
    }

    void Check_Super_Index(const CheckedChunk& c) {
        const uint64_t content = c.Position + 8;
        const std::string name = "indx at " + std::to_string(c.Position);
        // The fourth content byte tells the kind of index. Content too short to have one falls
        // through to Index_Header, which reports it.
        if (c.Content_Size >= 4 && static_cast<unsigned char>(B[content + 3]) == 1)
            return Check_Standard_Index(c); // a standard index kept in the header
        if (!Index_Header(c, 16, name))
            return;
        // Reported without stopping: the entries are read as 16 bytes each whatever this field
        // says.
        if (Le16(B, content) != 4)
            Problem(name + ": wLongsPerEntry " + std::to_string(Le16(B, content)) + ", not 4");
        const std::string chunkId(B.substr(content + 8, 4));
        const uint32_t count = Le32(B, content + 4);
        for (uint32_t e = 0; e < count; e++) {
            // Index_Header has bounded count by a 32-bit chunk size, so 16 * e cannot wrap.
            const uint64_t offset = Le64(B, content + 24 + 16 * e);
            const std::string entry =
                name + " entry " + std::to_string(e) + " (offset " + std::to_string(offset) + ")";
            // These entries hold the position of a chunk header, unlike those of a standard index,
            // which lead to the data.
            const CheckedChunk* target = Header_At(offset);
            if (!target)
                Problem(entry + ": no chunk starts there");
            else if (!IsStandardIndexId(target->Id))
                Problem(entry + " points at " + Printable(target->Id) + ", not an ix## chunk");
            else if (target->Content_Size >= 12 && B.substr(target->Position + 8 + 8, 4) != chunkId)
                Problem(entry + " points at the index of " +
                        Printable(B.substr(target->Position + 16, 4)) + ", not of " +
                        Printable(chunkId));
        }
    }

    void Check_Standard_Index(const CheckedChunk& c) {
        const uint64_t content = c.Position + 8;
        const std::string name = Printable(c.Id) + " at " + std::to_string(c.Position);
        // Too short even for the fields read next. Index_Header is called just for its report, as
        // it fails below 24 bytes.
        if (c.Content_Size < 4)
            return (void)Index_Header(c, 8, name);
        // The entry length in 32-bit units: 2 means 8 bytes, 3 means 12, of which the first two
        // fields are checked. With another value the entries cannot be told apart, so the check
        // ends.
        const uint16_t longs = Le16(B, content);
        if (longs != 2 && longs != 3) {
            Problem(name + ": wLongsPerEntry " + std::to_string(longs) + ", not 2 or 3");
            return;
        }
        if (!Index_Header(c, 4 * longs, name))
            return;
        if (static_cast<unsigned char>(B[content + 3]) != 1)
            Problem(name + ": bIndexType is not 1");
        const std::string chunkId(B.substr(content + 8, 4));
        const uint32_t count = Le32(B, content + 4);
        const uint64_t base = Le64(B, content + 12);
        for (uint32_t e = 0; e < count; e++) {
            const uint64_t at = content + 24 + 4 * uint64_t(longs) * e;
            const uint32_t offset = Le32(B, at);
            // The top bit of the size marks a frame that is not a key frame.
            const uint32_t size = Le32(B, at + 4) & 0x7FFFFFFF;
            const uint64_t data = base + offset;
            const std::string entry = name + " entry " + std::to_string(e) + " (base " +
                                      std::to_string(base) + " + " + std::to_string(offset) + ")";
            // The header lies 8 bytes before the data: base 1000 and offset 20 give data at 1020
            // and a header at 1012. The comparison with 8 keeps the subtraction from wrapping.
            const CheckedChunk* target = data >= 8 ? Header_At(data - 8) : nullptr;
            if (!target)
                Problem(entry + ": no chunk data starts at " + std::to_string(data));
            else if (target->Id != chunkId)
                Problem(entry + " points at the data of " + Printable(target->Id) + ", not of " +
                        Printable(chunkId));
            else if (target->Content_Size != size)
                Problem(entry + ": size " + std::to_string(size) + ", the chunk holds " +
                        std::to_string(target->Content_Size));
        }
    }

    std::string_view B;
    Check& R;
    // From header position to place in R.Chunks, for chunks that are not lists; filled by
    // Check_Indexes.
    std::map<uint64_t, size_t> At_Header;
};

} // namespace

std::string Check::Problems_Text() const {
    std::string text;
    for (const std::string& p : Problems)
        text += p + "\n";
    return text;
}

// The pointer leads into Chunks, so it must not be used once this Check is gone or its chunks have
// changed.
const CheckedChunk* Check::Find(const std::string& path) const {
    for (const CheckedChunk& c : Chunks)
        if (c.Path == path)
            return &c;
    return nullptr;
}

std::string Check::Outline(const std::string& path) const {
    std::string outline;
    const std::string prefix = path + "/";
    for (const CheckedChunk& c : Chunks) {
        // A child has the prefix and no further slash: for "AVI /hdrl", "AVI /hdrl/strl" is taken
        // and "AVI /hdrl/strl/strh" is not. Lists that share a path are merged into one outline.
        if (c.Path.compare(0, prefix.size(), prefix) != 0 ||
            c.Path.find('/', prefix.size()) != std::string::npos)
            continue;
        if (!outline.empty())
            outline += ' ';
        outline += c.Id;
        if (!c.IsList) // appended apart: GCC 12 -O3 warns falsely on ":" + std::to_string()
            outline.append(":").append(std::to_string(c.Content_Size));
    }
    return outline;
}

// Ids and paths are copied into the result, so the caller may release the bytes as soon as this
// returns.
Check CheckBytes(std::string_view bytes) {
    Check result;
    Walker walker(bytes, result);
    walker.Walk_Top();
    walker.Check_Indexes();
    walker.Digest_Streams();
    return result;
}

Check CheckFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        if (fd >= 0)
            close(fd);
        Check failed;
        failed.Problems.push_back("cannot open " + path);
        return failed;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    // mmap refuses a length of zero, so an empty file goes on as a null pointer with size 0 and
    // Walk_Top reports it.
    void* mapped = size ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    // A mapping outlives its descriptor, so this one close serves success and failure alike.
    close(fd);
    if (mapped == MAP_FAILED) {
        Check failed;
        failed.Problems.push_back("cannot map " + path);
        return failed;
    }
    Check result = CheckBytes(std::string_view(static_cast<const char*>(mapped), size));
    if (mapped)
        munmap(mapped, size);
    return result;
}

} // namespace fixture
