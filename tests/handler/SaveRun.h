// What the save tests that run the tool share: a file saved in place and one saved by a full
// rewrite, the file as they compare it before and after a run (bytes, inode, link count,
// modification time), the line the tool prints for a file it refused, and the file a save gives
// where nothing fails.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "riff/RiffFixture.h"

inline const char* const Change = "--ICMT=A new comment";

// Room after "INFO": the new item is written in place.
inline std::string Roomy(const std::string& Title = "Title") {
    return fixture::small_avi({fixture::list("INFO", {fixture::chunk("INAM", Title)}),
                               fixture::chunk("JUNK", fixture::zeros(100))});
}

// "movi" right after "INFO": the new item makes the whole file copied through the temporary file.
inline std::string Tight_Of(const std::string& Title, size_t Video_Size) {
    using fixture::chunk;
    using fixture::list;
    return fixture::build({fixture::riff(
        "AVI ",
        {fixture::hdrl_av(), list("INFO", {chunk("INAM", Title)}),
         list("movi", {chunk("00dc", std::string(Video_Size, 'v')), chunk("01wb", "xy")})})});
}
inline std::string Tight(const std::string& Title = "Title") {
    return Tight_Of(Title, 4);
}

struct File_State {
    std::string Bytes;
    ino_t Inode = 0;
    nlink_t Links = 0;
    struct timespec Modified = {};
    bool operator==(const File_State& Other) const {
        return Bytes == Other.Bytes && Inode == Other.Inode && Links == Other.Links &&
               Modified.tv_sec == Other.Modified.tv_sec &&
               Modified.tv_nsec == Other.Modified.tv_nsec;
    }
};

// Empty (inode 0) when the file does not exist.
inline File_State State_Of(const std::string& Path) {
    File_State S;
    struct stat Status;
    if (stat(Path.c_str(), &Status) != 0)
        return S;
    S.Bytes = ReadFile(Path);
    S.Inode = Status.st_ino;
    S.Links = Status.st_nlink;
    S.Modified = Status.st_mtim;
    return S;
}

inline std::string Describe(const File_State& S) {
    return std::to_string(S.Bytes.size()) + " bytes, inode " + std::to_string(S.Inode) + ", " +
           std::to_string(S.Links) + " links, modified " + std::to_string(S.Modified.tv_sec) + "." +
           std::to_string(S.Modified.tv_nsec);
}

// What the tool prints on standard error for one refused file (time stamps normalised).
inline std::string Error_Line(const std::string& Path, const std::string& Message) {
    return "<time> " + Path + ": " + Message + "\n\n";
}

// The file a save of Bytes with Arguments gives where nothing fails.
inline std::string Saved(const std::string& Bytes, const std::vector<std::string>& Arguments) {
    TempDir Dir;
    WriteFile(Dir / "clip.avi", Bytes);
    std::vector<std::string> Command = Arguments;
    Command.push_back(Dir / "clip.avi");
    const RunResult Run = RunReelmark(Command);
    EXPECT_EQ(Run.status, 0) << Run.err;
    return ReadFile(Dir / "clip.avi");
}
