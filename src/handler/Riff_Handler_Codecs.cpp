#include "handler/Riff_Handler_Codecs.h"

namespace {

// At least two digits, zero-filled.
Text Two_Digits(int64u value) {
    Text text;
    text.From_Number(value);
    if (text.size() < 2)
        text.insert(0, 2 - text.size(), '0');
    return text;
}

// Filled on first lookup. No lock: only the thread that opens files asks for codec names.
InfoMap& Video_Table() {
    static InfoMap table;
    if (table.empty())
        Riff_Handler_Codecs::Config_CodecID_Video_Riff(table);
    return table;
}

InfoMap& Audio_Table() {
    static InfoMap table;
    if (table.empty())
        Riff_Handler_Codecs::Config_CodecID_Audio_Riff(table);
    return table;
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
    return Video_Table().Get(key, 1);
}

Text Riff_Handler_Codecs::Format_FromCodecID_Audio(int16u tag) {
    Text key;
    key.From_Number(tag, 16);
    return Audio_Table().Get(key, 1);
}
