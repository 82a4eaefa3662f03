#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace {
const std::string Script = std::string(REELMARK_SOURCE_DIR) + "/completions/reelmark.bash";

// Completes the last of Words the way bash does on a TAB: COMP_WORDS and COMP_CWORD set, the
// function that the script registered for reelmark called. Returns the candidates, sorted, one a
// line, then the compopt calls it made ("compopt -o nospace").
std::string Complete(const std::vector<std::string>& words, const std::string& directory,
                     const std::string& wordBreaks = "") {
    // compopt works only under readline: a function of that name takes its place and tells.
    const std::string program =
        R"(source "$0" || exit 1
        [[ $(complete -p reelmark) == "complete -F _reelmark reelmark" ]] || exit 2
        compopt() { calls+="compopt $*"$'\n'; }
        [[ -n $WORDBREAKS ]] && COMP_WORDBREAKS=$WORDBREAKS
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _reelmark
        ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
        printf '%s' "$calls")";
    std::vector<std::string> command = {"bash", "--norc", "-c", program, Script};
    command.insert(command.end(), words.begin(), words.end());
    const RunResult r = RunProgram(command, {"WORDBREAKS=" + wordBreaks}, directory);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}
} // namespace

TEST(Completion, OptionsFieldsAndFileNames) {
    TempDir dir;
    std::filesystem::create_directory(dir / "tapes");
    WriteFile(dir / "tape one.avi", "");
    WriteFile(dir / "doc.csv", "");
    const struct {
        std::vector<std::string> words;
        std::string wordBreaks;
        std::string completions;
    } cases[] = {
        // Option names; one that takes a value ends in "=" and gets no space after it.
        {{"reelmark", "--md5-e"}, "", "--md5-embed\n--md5-embed-overwrite\n"},
        {{"reelmark", "--md5-embed-o"}, "", "--md5-embed-overwrite\n"},
        {{"reelmark", "--in-core"}, "", "--in-core-remove\n--in-core=\n"},
        {{"reelmark", "--in-core-"}, "", "--in-core-remove\n"},
        {{"reelmark", "--out-x"}, "", "--out-xmp-xml\n"},
        {{"reelmark", "--out-tech-j"}, "", "--out-tech-json\n--out-tech-json=\n"},
        {{"reelmark", "--Out-Core-X"}, "", "--out-core-xml\n"},
        {{"reelmark", "-v"}, "", "-v\n"},
        // INFO and Tdat fields after "--", whatever the case typed.
        {{"reelmark", "--IA"}, "", "--IARL=\n--IART=\n"},
        {{"reelmark", "--iarl"}, "", "--IARL=\ncompopt -o nospace\n"},
        {{"reelmark", "--IDIT"}, "", "--IDIT=\ncompopt -o nospace\n"},
        {{"reelmark", "--tc"}, "", "--tc_A=\n--tc_O=\n"},
        {{"reelmark", "--rn_o"}, "", "--rn_O=\ncompopt -o nospace\n"},
        {{"reelmark", "--xyz"}, "", ""},
        // File names: as arguments, and as the value of an option that names a file, split at
        // "=" by bash or not.
        {{"reelmark", "--IARL=x", "ta"}, "", "tape one.avi\ntapes\ncompopt -o filenames\n"},
        {{"reelmark", "d"}, "", "doc.csv\ncompopt -o filenames\n"},
        {{"reelmark", "--in-core", "=", "d"}, "", "doc.csv\ncompopt -o filenames\n"},
        {{"reelmark", "--in-core", "="},
         "",
         "doc.csv\ntape one.avi\ntapes\ncompopt -o filenames\n"},
        {{"reelmark", "--out-core=t"},
         " ",
         "--out-core=tape one.avi\n--out-core=tapes\n"
         "compopt -o filenames\n"},
        {{"reelmark", "--In-XMP=d"}, " ", "--In-XMP=doc.csv\ncompopt -o filenames\n"},
        {{"reelmark", "--out-core-json", "=", "d"}, "", "doc.csv\ncompopt -o filenames\n"},
        // A field's value is free text: nothing is offered.
        {{"reelmark", "--IARL", "=", "ta"}, "", ""},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.words)
            line += "[" + w + "]";
        EXPECT_EQ(Complete(c.words, dir.path(), c.wordBreaks), c.completions) << line;
    }
}
