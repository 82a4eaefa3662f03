#include "handler/Riff_Handler_Codecs.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace {

// At least two digits, zero-filled.
Text Two_Digits(int64u value) {
    Text text;
    text.From_Number(value);
    if (text.size() < 2)
        text.insert(0, 2 - text.size(), '0');
    return text;
}

// The format name of the first line of Table whose key is Key, read straight from the text: a
// report asks one or two names, and building a map of the whole table first cost more than
// reading a 2.5 GB file.
Text Name_In(std::string_view Table, std::string_view Key) {
    // A key ends at the first semicolon of its line.
    if (Key.find(';') != std::string_view::npos)
        return Text();
    while (!Table.empty()) {
        const size_t End = std::min(Table.find('\n'), Table.size());
        const std::string_view Line = Table.substr(0, End);
        Table.remove_prefix(std::min(End + 1, Table.size()));
        if (Line.size() > Key.size() && Line[Key.size()] == ';' && Line.starts_with(Key)) {
            const std::string_view Rest = Line.substr(Key.size() + 1);
            return Text(std::string(Rest.substr(0, Rest.find(';'))));
        }
    }
    return Text();
}

// The names asked so far, so that a batch of files pays the scan once per code. No lock: only
// the thread that opens files asks for codec names.
const Text& Name_Cached(std::map<Text, Text>& Asked, const char* Table, const Text& Key) {
    auto Found = Asked.find(Key);
    if (Found == Asked.end())
        Found = Asked.emplace(Key, Name_In(Table, Key)).first;
    return Found->second;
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
    static std::map<Text, Text> asked;
    return Name_Cached(asked, Table_Video_Riff(), key);
}

Text Riff_Handler_Codecs::Format_FromCodecID_Audio(int16u tag) {
    Text key;
    key.From_Number(tag, 16);
    static std::map<Text, Text> asked;
    return Name_Cached(asked, Table_Audio_Riff(), key);
}
