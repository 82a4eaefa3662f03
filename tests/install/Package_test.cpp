#include <gtest/gtest.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {
const std::string Source = REELMARK_SOURCE_DIR;
const std::string Build = REELMARK_BUILD_DIR;
const std::string Sample = std::string(REELMARK_TEST_DATA) + "/ffmpeg_mpeg4_pcm.avi";

// Every file below Root, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    return files;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The package names of a dependency field, "a (>= 1), b | c".
std::set<std::string> PackageNames(const std::string& field) {
    std::set<std::string> names;
    std::string rest = field;
    for (char& c : rest)
        if (c == ',' || c == '|')
            c = '\n';
    for (const std::string& item : Lines(rest)) {
        std::istringstream words(item);
        std::string name;
        if (words >> name)
            names.insert(name);
    }
    return names;
}

// The path of a library loaded in this process whose file name starts with Prefix.
std::string LoadedLibrary(const std::string& prefix) {
    std::pair<std::string, std::string> search(prefix, "");
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto& s = *static_cast<std::pair<std::string, std::string>*>(data);
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            if (fs::path(path).filename().string().rfind(s.first, 0) != 0)
                return 0;
            s.second = path;
            return 1;
        },
        &search);
    return search.second;
}

// The text of a gzip-compressed file.
std::string Gunzipped(const std::string& name) {
    const RunResult r = RunProgram({"gzip", "-dc", name});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    return r.out;
}

// The names of the sections of an ELF file ("readelf -S").
std::set<std::string> Sections(const std::string& binary) {
    const RunResult r = RunProgram({"readelf", "-SW", binary});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> sections;
    static const std::regex section(R"(\]\s+(\.\S+))");
    for (std::sregex_iterator m(r.out.begin(), r.out.end(), section), end; m != end; ++m)
        sections.insert((*m)[1]);
    return sections;
}

// The files both the installation and the package put in place, below the prefix.
const std::set<std::string> Installed = {"bin/reelmark",
                                         "bin/reelmark-parallel",
                                         "libexec/reelmark/reelmark-serve",
                                         "share/man/man1/reelmark.1.gz",
                                         "share/man/man1/reelmark-parallel.1.gz",
                                         "share/bash-completion/completions/reelmark",
                                         "share/doc/reelmark/copyright",
                                         "share/doc/reelmark/changelog.gz",
                                         "share/lintian/overrides/reelmark"};

// What the tool prints for a sample copied into Dir, run from there.
RunResult Report(const std::string& binary, const std::string& dir) {
    fs::copy_file(Sample, dir + "/sample.avi", fs::copy_options::overwrite_existing);
    return RunProgram({binary, "--out-tech", "--out-core", "sample.avi"}, {}, dir);
}
} // namespace

// As `make install` does it: stripped, manual pages and changelog compressed, and
// reelmark-parallel running the reelmark beside it rather than one found on PATH.
TEST(Install, PutsTheToolsTheirPagesAndTheCompletionInPlaceStripped) {
    TempDir prefix;
    const RunResult r =
        RunProgram({"cmake", "--install", Build, "--prefix", prefix.path(), "--strip"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(FilesBelow(prefix.path()), Installed);
    for (const char* page : {"reelmark.1", "reelmark-parallel.1"})
        EXPECT_EQ(Gunzipped(prefix / "share/man/man1/" + page + ".gz"),
                  ReadFile(Source + "/doc/" + page))
            << page;
    EXPECT_EQ(Gunzipped(prefix / "share/doc/reelmark/changelog.gz"),
              ReadFile(Source + "/packaging/changelog"));
    EXPECT_EQ(ReadFile(prefix / "share/bash-completion/completions/reelmark"),
              ReadFile(Source + "/completions/reelmark.bash"));
    EXPECT_EQ(RunProgram({prefix / "bin/reelmark", "--version"}).out,
              RunReelmark({"--version"}).out);

    const std::set<std::string> built = Sections(REELMARK_BINARY),
                                installed = Sections(prefix / "bin/reelmark");
    EXPECT_EQ(built.count(".symtab"), 1u); // guards the reading of the sections
    EXPECT_EQ(installed.count(".symtab"), 0u);
    EXPECT_EQ(installed.count(".debug_info"), 0u);
    EXPECT_EQ(installed.count(".text"), 1u);

    // A reelmark on PATH that is not the one beside the script.
    TempDir work, decoy;
    WriteFile(decoy / "reelmark", "#!/bin/sh\necho decoy >&2\nexit 3\n");
    fs::permissions(decoy / "reelmark", fs::perms::owner_all);
    fs::copy_file(Sample, work / "sample.avi");
    const char* path = getenv("PATH");
    const RunResult parallel = RunProgram(
        {prefix / "bin/reelmark-parallel", "--out-tech", "sample.avi"},
        {"REELMARK", "PATH=" + decoy.path() + ":" + (path ? path : "/usr/bin:/bin")}, work.path());
    EXPECT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_EQ(parallel.out, RunReelmark({"--out-tech", "sample.avi"}, {}, work.path()).out);
    const RunResult help = RunProgram({prefix / "bin/reelmark-parallel", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: reelmark-parallel ", 0), 0u) << help.out;
}

TEST(Install, DebianPackageHoldsTheFilesDependsOnItsLibrariesAndRuns) {
    TempDir out;
    const RunResult made = RunProgram(
        {"cpack", "-G", "DEB", "--config", Build + "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::vector<std::string> packages;
    for (const auto& entry : fs::directory_iterator(out.path()))
        if (entry.path().extension() == ".deb")
            packages.push_back(entry.path().string());
    ASSERT_EQ(packages.size(), 1u);
    const std::string deb = packages[0];

    // Name, the version that --version prints, and a description with a summary line.
    const std::string version = Lines(RunReelmark({"--version"}).out).at(1).substr(9);
    EXPECT_EQ(RunProgram({"dpkg-deb", "-f", deb, "Package"}).out, "reelmark\n");
    EXPECT_EQ(RunProgram({"dpkg-deb", "-f", deb, "Version"}).out, version + "\n");
    const std::vector<std::string> description =
        Lines(RunProgram({"dpkg-deb", "-f", deb, "Description"}).out);
    ASSERT_GE(description.size(), 3u);
    EXPECT_EQ(description[0], "inspect and edit the metadata of AVI files for archives");
    EXPECT_EQ(description[1].rfind(" Reelmark reads AVI files", 0), 0u);

    TempDir root;
    ASSERT_EQ(RunProgram({"dpkg-deb", "-x", deb, root.path()}).status, 0);
    EXPECT_EQ(FilesBelow(root / "usr"), Installed);
    const std::string binary = root / "usr/bin/reelmark";
    EXPECT_EQ(Sections(binary).count(".symtab"), 0u);
    // The package's changelog names the version the package has.
    const std::string changelog = Gunzipped(root / "usr/share/doc/reelmark/changelog.gz");
    EXPECT_EQ(changelog.rfind("reelmark (" + version + ") ", 0), 0u) << changelog;

    // Debian's own checks, where lintian is installed (scripts/bootstrap installs it): no error
    // and no warning; informational tags may stand.
    if (RunProgram({"lintian", "--version"}).status == 0) {
        const RunResult lint = RunProgram({"lintian", "--no-tag-display-limit", deb});
        for (const std::string& line : Lines(lint.out + lint.err))
            EXPECT_TRUE(line.rfind("E: ", 0) != 0 && line.rfind("W: ", 0) != 0) << line;
        EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    } else {
        std::cout << "lintian is not installed: the package was not checked by it\n";
    }

    // Every library the binary needs comes from a package that the package depends on: the
    // runtime packages of libssl (libcrypto), and of tinyxml2 once the binary uses it.
    const std::string depends = RunProgram({"dpkg-deb", "-f", deb, "Depends"}).out;
    const std::set<std::string> dependencies = PackageNames(depends);
    EXPECT_EQ(dependencies.count("libssl3"), 1u) << depends;
    const RunResult dynamic = RunProgram({"readelf", "-d", binary});
    ASSERT_EQ(dynamic.status, 0);
    static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    size_t libraries = 0;
    for (std::sregex_iterator m(dynamic.out.begin(), dynamic.out.end(), needed), end; m != end;
         ++m, ++libraries) {
        const std::string library = (*m)[1];
        const RunResult owner = RunProgram({"dpkg", "-S", "*/" + library});
        ASSERT_EQ(owner.status, 0) << library << ": " << owner.err;
        bool named = false;
        for (const std::string& line : Lines(owner.out))
            named = named || dependencies.count(line.substr(0, line.find_first_of(":,")));
        EXPECT_TRUE(named) << library << " of " << owner.out << " not in " << depends;
    }
    EXPECT_GE(libraries, 3u);

    TempDir work, reference;
    const RunResult unpacked = Report(binary, work.path());
    const RunResult built = Report(REELMARK_BINARY, reference.path());
    EXPECT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_NE(unpacked.out.find("sample.avi,11922,AVI,"), std::string::npos) << unpacked.out;
    EXPECT_EQ(unpacked.out, built.out);
    EXPECT_EQ(unpacked.err, built.err);
}

// libcrypto is opened on the first digest only: a run without one never touches it, and a digest
// without a usable library fails each file with a message instead of stopping the process.
TEST(Install, LibcryptoIsOpenedOnlyForADigestAndItsAbsenceFailsEachFileCleanly) {
    TempDir work, garbage, foreign;
    WriteFile(garbage / "libcrypto.so.3", "not a library\n");
    // A valid library without the digest functions: the C++ library this test runs with.
    const std::string other = LoadedLibrary("libstdc++.so");
    ASSERT_FALSE(other.empty());
    fs::copy_file(other, foreign / "libcrypto.so.3");
    fs::copy_file(Sample, work / "a.avi");
    fs::copy_file(Sample, work / "b.avi");
    const std::vector<std::string> tech = {"--out-tech", "a.avi"};
    const std::vector<std::string> digest = {"--MD5-Generate", "--continue-errors", "--out-tech",
                                             "a.avi", "b.avi"};
    const RunResult plain = RunReelmark(tech, {}, work.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    const RunResult digested = RunReelmark(digest, {}, work.path());
    ASSERT_EQ(digested.status, 0) << digested.err;
    EXPECT_NE(digested.out.find("b.avi,11922,"), std::string::npos) << digested.out;

    for (const std::string& dir : {garbage.path(), foreign.path()}) {
        const std::string path = "LD_LIBRARY_PATH=" + dir;
        const RunResult without = RunReelmark(tech, {path}, work.path());
        EXPECT_EQ(without.status, 0) << dir << without.err;
        EXPECT_EQ(without.out, plain.out) << dir;
        const RunResult failed = RunReelmark(digest, {path}, work.path());
        EXPECT_EQ(failed.status, 1) << dir;
        for (const char* name : {"a.avi", "b.avi"})
            EXPECT_NE(failed.err.find(std::string(name) + ": MD5 is not available: "),
                      std::string::npos)
                << dir << failed.err;
    }
}
