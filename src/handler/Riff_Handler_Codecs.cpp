#include "handler/Riff_Handler_Codecs.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// At least two digits, zero-filled.
Text Two_Digits(int64u value) {
    Text text;
    text.From_Number(value);
    if (text.size() < 2)
        text.insert(0, 2 - text.size(), '0');
    return text;
}

// One table line: its key and its format name, both inside the table text.
struct codec_line {
    std::string_view Key;
    std::string_view Name;
};

// The lines of a table sorted by key, equal keys in table order, so that the first line of a key
// answers as it does in the table. Views into the text instead of a map of copies: a report asks
// one or two names, and copying the whole table first cost more than reading the file.
std::vector<codec_line> Index_Of(std::string_view Table) {
    std::vector<codec_line> Lines;
    while (!Table.empty()) {
        const size_t End = std::min(Table.find('\n'), Table.size());
        const std::string_view Line = Table.substr(0, End);
        Table.remove_prefix(std::min(End + 1, Table.size()));
        const size_t Semicolon = Line.find(';');
        if (Semicolon == std::string_view::npos)
            continue;
        const std::string_view Rest = Line.substr(Semicolon + 1);
        Lines.push_back({Line.substr(0, Semicolon), Rest.substr(0, Rest.find(';'))});
    }
    std::stable_sort(Lines.begin(), Lines.end(),
                     [](const codec_line& A, const codec_line& B) { return A.Key < B.Key; });
    return Lines;
}

Text Name_Of(const std::vector<codec_line>& Index, const Text& Key) {
    const auto Found = std::lower_bound(
        Index.begin(), Index.end(), std::string_view(Key),
        [](const codec_line& Line, std::string_view Wanted) { return Line.Key < Wanted; });
    return Found != Index.end() && Found->Key == Key ? Text(std::string(Found->Name)) : Text();
}

// Built once, on the first lookup.
const std::vector<codec_line>& Video_Index() {
    static const std::vector<codec_line> Index = Index_Of(Riff_Handler_Codecs::Table_Video_Riff());
    return Index;
}

const std::vector<codec_line>& Audio_Index() {
    static const std::vector<codec_line> Index = Index_Of(Riff_Handler_Codecs::Table_Audio_Riff());
    return Index;
}

} // namespace

Text Riff_Handler_Codecs::Duration_Duration3(int64s milliseconds) {
    // Negate in unsigned arithmetic so that the most negative value has an absolute value too.
    int64u rest = milliseconds < 0 ? 0 - static_cast<int64u>(milliseconds)
                                   : static_cast<int64u>(milliseconds);
    const int64u hours = rest / 3600000;
    rest -= hours * 3600000;
    const int64u minutes = rest / 60000;
    rest -= minutes * 60000;
    const int64u seconds = rest / 1000;
    rest -= seconds * 1000;

    Text text;
    if (milliseconds < 0)
        text += '-';
    text += Two_Digits(hours);
    text += ':';
    text += Two_Digits(minutes);
    text += ':';
    text += Two_Digits(seconds);
    text += '.';
    Text millis;
    millis.From_Number(rest);
    text.append(3 - millis.size(), '0');
    text += millis;
    return text;
}

Text Riff_Handler_Codecs::Format_FromCodecID_Video(int32u code) {
    Text key;
    key.From_CC4(code);
    return Name_Of(Video_Index(), key);
}

Text Riff_Handler_Codecs::Format_FromCodecID_Audio(int16u tag) {
    Text key;
    key.From_Number(tag, 16);
    return Name_Of(Audio_Index(), key);
}
