// Archive rules for field values: date and time-code forms, archival location, comment, and
// the form of MD5 digests.
#include "handler/Riff_Handler.h"
#include "riff/Riff_Fields.h"

// Decides whether a metadata value may be set in a field. IsValid finds the field's row in the
// Riff_Field table, takes the check named there and runs it if the given rules ask for it; the
// digest check runs whatever the rules are. The Check_ functions hold no state and return the
// wording of the first problem, or an empty text when the value passes. IsValid puts the field's
// label before that wording, keeps it in IsValid_Errors and logs it. Time codes and generated
// digests are also compared with what the handler already holds, the video frame rate and the
// stored MD5.
Text Riff_Handler_LineBreaks_Normalize(Text Value);

namespace {
// A position past the end gives false instead of an access out of range. The checks below rely on
// this: they test fixed positions without measuring the value first, and a value that is too short
// fails at its first missing character.
bool IsDigit(const Text& V, size_t Pos) {
    return Pos < V.size() && V[Pos] >= '0' && V[Pos] <= '9';
}
bool IsUpper(const Text& V, size_t Pos) {
    return Pos < V.size() && V[Pos] >= 'A' && V[Pos] <= 'Z';
}
bool Is(const Text& V, size_t Pos, char C) {
    return Pos < V.size() && V[Pos] == C;
}
bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

// Two digits at Pos forming a number from Min to Max.
bool InRange(const Text& V, size_t Pos, int Min, int Max) {
    if (!IsDigit(V, Pos) || !IsDigit(V, Pos + 1))
        return false;
    // The digits are weighed by hand: '0' and '7' give 0 * 10 + 7 = 7, which lies within 1 to 12
    // for a month.
    const int Number = (V[Pos] - '0') * 10 + (V[Pos + 1] - '0');
    return Number >= Min && Number <= Max;
}

// Compares exactly three characters at Pos with the words, case included, so "Mon" matches and
// "mon" does not. The length test comes first because compare needs a start position within the
// text.
bool IsOneOf(const Text& V, size_t Pos, const char* const* Words, size_t Count) {
    if (V.size() < Pos + 3)
        return false;
    for (size_t I = 0; I < Count; I++)
        if (V.compare(Pos, 3, Words[I]) == 0)
            return true;
    return false;
}

// The value may hold several digests joined by " / ", and they are judged one by one. Empty items
// pass, so an empty value is accepted too.
Text Check_MD5(const Text& V) {
    TextList Items;
    Items.Separator_Set(0, " / ");
    Items.Write(V);
    for (const Text& Item : Items) {
        for (char C : Item)
            if (!IsHexDigit(C))
                return "allowed characters are 0-9, a-z, A-Z";
        // 16 bytes written as two hexadecimal digits each make 32 characters. Characters are
        // tested before the length, so a short item with a wrong letter is reported for the
        // letter.
        if (!Item.empty() && Item.size() != 32)
            return "must be 16 byte long hexadecimal coded text (32 byte long) value";
    }
    return Text();
}

// Accepts two capitals, a comma, a space and at least one more character, such as "US, X". What
// follows the fourth character is free.
Text Check_IARL(const Text& V) {
    const char* const Suffix = " (Oldhaven recommandations)";
    if (V.empty())
        return Text("must not be empty") + Suffix;
    if (!IsUpper(V, 0))
        return Text("1st character must be between 'A' and 'Z'") + Suffix;
    // The size guards here and below keep a short but so far correct value from being blamed for a
    // character it lacks: "US" passes them all and is reported for its length instead.
    if (V.size() > 1 && !IsUpper(V, 1))
        return Text("2nd character must be between 'A' and 'Z'") + Suffix;
    if (V.size() > 2 && !Is(V, 2, ','))
        return Text("3rd character must be a comma") + Suffix;
    if (V.size() > 3 && !Is(V, 3, ' '))
        return Text("4th character must be a space") + Suffix;
    if (V.size() < 5)
        return Text("length is minimum 5 characters") + Suffix;
    return Text();
}

// Accepts an empty value, a year, a year and month, or a full date followed by anything. Month and
// day are each checked on their own, not against each other.
Text Check_ICRD(const Text& V) {
    const char* const Suffix = " (INFO Recommandations)";
    if (V.empty())
        return Text();
    // Refuses lengths 5, 6, 8 and 9 at once, so "2024-1" (6 characters) gets the general message.
    // After this, a value longer than a year has its whole month, and one longer than 7 has its
    // whole day.
    if (V.size() != 4 && V.size() != 7 && V.size() < 10)
        return Text("must be YYYY, YYYY-MM, or YYYY-MM-DD or YYYY-MM-DD+junk") + Suffix;
    for (size_t Pos = 0; Pos < 4; Pos++)
        if (!IsDigit(V, Pos))
            return Text("1st to 4th characters (Year) must be between '0000' and '9999'") + Suffix;
    if (V.size() == 4)
        return Text();
    if (!Is(V, 4, '-'))
        return Text("5th character must be '-'") + Suffix;
    if (!InRange(V, 5, 1, 12))
        return Text("6th and 7th characters (Month) must be between '01' and '12'") + Suffix;
    if (V.size() == 7)
        return Text();
    if (!Is(V, 7, '-'))
        return Text("8th character must be '-'") + Suffix;
    if (!InRange(V, 8, 1, 31))
        return Text("9th and 10th characters (Day) must be between '01' and '31'") + Suffix;
    return Text();
}

// Walks the fixed 24-character layout from left to right, as in "Tue Mar 05 14:07:09 2024".
// Positions in the code count from 0, those in the messages from 1. The weekday is only looked up
// in the list, not compared with the date.
Text Check_IDIT(const Text& V) {
    static const char* const Weeks[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* const Suffix = " (INFO Requirements)";
    if (V.empty())
        return Text();
    if (!IsOneOf(V, 0, Weeks, 7))
        return Text("1st to 3rd characters must be a 3-letter week (first letter uppercase)") +
               Suffix;
    if (!Is(V, 3, ' '))
        return "4th character must be space character";
    if (!IsOneOf(V, 4, Months, 12))
        return Text("5th to 7th characters must be a 3-letter month (first letter uppercase)") +
               Suffix;
    if (!Is(V, 7, ' '))
        return "8th character must be space character";
    if (!InRange(V, 8, 0, 31))
        return Text("9th and 10th characters (Day) must be between '00' and '31'") + Suffix;
    if (!Is(V, 10, ' '))
        return "11th character must be space character";
    if (!InRange(V, 11, 0, 23))
        return Text("12th and 13th characters (Hours) must be between '00' and '23'") + Suffix;
    if (!Is(V, 13, ':'))
        return Text("14th character must be ':'") + Suffix;
    if (!InRange(V, 14, 0, 59))
        return Text("15th and 16th characters (Minutes) must be between '00' and '59'") + Suffix;
    if (!Is(V, 16, ':'))
        return Text("17th character must be ':'") + Suffix;
    if (!InRange(V, 17, 0, 59))
        return Text("18th and 19th characters (Seconds) must be between '00' and '59'") + Suffix;
    if (!Is(V, 19, ' '))
        return "20th character must be space character";
    for (size_t Pos = 20; Pos < 24; Pos++)
        if (!IsDigit(V, Pos))
            return Text("21th to 24th characters (Year) must be between '0000' and '9999'") +
                   Suffix;
    // Comes last so that a value cut short is reported by the position where it breaks off; only
    // extra characters after the year can still fail here.
    if (V.size() != 24)
        return "must be \"Www Mmm dd hh:mm:ss yyyy\" (\\n\\0 is added automaticly)";
    return Text();
}

// The eleven characters a time code ends with: HH:MM:SS, a separator, FF.
bool IsTimeCode(const Text& V, bool IsISMP) {
    if (V.size() < 11)
        return false;
    // Counting from the end leaves anything before the last eleven characters unexamined. The size
    // test above keeps this subtraction from wrapping around and makes the direct V[B + 3] and V[B
    // + 6] accesses valid. Hours need only be two digits, while minutes and seconds must start
    // with 0 to 5.
    const size_t B = V.size() - 11; // first of the eleven
    return IsDigit(V, B) && IsDigit(V, B + 1) && Is(V, B + 2, ':') && V[B + 3] >= '0' &&
           V[B + 3] <= '5' && IsDigit(V, B + 4) && Is(V, B + 5, ':') && V[B + 6] >= '0' &&
           V[B + 6] <= '5' && IsDigit(V, B + 7) &&
           (IsISMP ? Is(V, B + 8, '.') : (Is(V, B + 8, ':') || Is(V, B + 8, ';'))) &&
           IsDigit(V, B + 9) && IsDigit(V, B + 10);
}

// The frame number is the last two characters, the ones the form check has verified.
int8u FrameNumber(const Text& V) {
    return Text(V.substr(V.size() >= 2 ? V.size() - 2 : 0)).To_int8u(10, TextFlags::RoundNearest);
}
} // namespace

// Returns true when the value may be used. A refusal also leaves a message in the run's log, so a
// call is not a silent query.
bool Riff_Handler::IsValid(const Text& Name, const Text& Value, rules Rules) {
    // Cleared before any return, so that the text of an earlier refusal is not taken for this
    // value's.
    IsValid_Errors.clear();
    const Text Field = Field_Get(Name);
    // The checks see the normalized copy, so their positions and lengths count its characters;
    // Value itself is not changed.
    const Text V = Riff_Handler_LineBreaks_Normalize(Value);
    if (!File_IsValid)
        return true;

    // Asking for the recommendations brings the requirements with them, so either switch turns on
    // the checks of ICMD, IDIT and time codes.
    const bool Requirements = Rules.INFO_Requirements || Rules.INFO_Recommendations;
    const Riff_Field* Row = Riff_Field::Find(Field);
    Text Label = Row && Row->Name ? Text(Row->Name) : Field;
    Text Problem;
    // A field without a row in the table is treated like one without a check and accepts any
    // value.
    switch (Row ? Row->Check : Riff_Field::None) {
    case Riff_Field::None:
        break;
    case Riff_Field::MD5:
        Problem = Check_MD5(V);
        if (Problem.empty() && Field == "md5generated" && !V.empty()) {
            // A generated digest must also agree with the stored one, when there is one. Both are
            // lowered first, so letter case makes no difference.
            Text Stored = Get("MD5Stored");
            Text Generated = V;
            if (!Stored.empty() && !MD5_Same(Generated.MakeLowerCase(), Stored.MakeLowerCase()))
                Problem = "failed verification";
        }
        break;
    case Riff_Field::IARL:
        if (Rules.Archive_Recommendations)
            Problem = Check_IARL(V);
        break;
    case Riff_Field::ICMT:
        Label = "Description";
        if (Rules.Archive_Recommendations && V.empty())
            Problem = "must not be empty (Oldhaven recommandations)";
        break;
    case Riff_Field::ICMD:
        if (Requirements && V.find_first_of("\r\n") != Text::npos) {
            Message(Kind_Error,
                    "malformed input (ICMD=" + V + ", carriage return are not acceptable)", false,
                    Result::Refused);
            return false;
        }
        break;
    case Riff_Field::ICRD:
        if (Rules.INFO_Recommendations)
            Problem = Check_ICRD(V);
        break;
    case Riff_Field::IDIT:
        if (Requirements)
            Problem = Check_IDIT(V);
        break;
    case Riff_Field::ISMP:
    case Riff_Field::TimeCode: {
        Label = Field;
        const bool IsISMP = Row->Check == Riff_Field::ISMP;
        if (Requirements && !V.empty()) {
            // The form is tested first, so the frame number is read only from two verified digits.
            // It counts from 0 and must stay below the rate: at 25 frames per second "01:00:00:24"
            // passes and "01:00:00:25" is refused. Without a known frame rate this step checks the
            // form alone.
            if (!IsTimeCode(V, IsISMP))
                Problem = IsISMP ? "format must be HH:MM:SS.FF (INFO Requirements)"
                                 : "format must be HH:MM:SS:FF of HH:MM:SS;FF";
            else if (!Video_FrameRate.empty() && FrameNumber(V) >= Video_FrameRate.To_float32())
                Problem = Text("frame number must not be more or equal to frame rate") +
                          (IsISMP ? " (INFO Requirements)" : "");
        }
        if (Rules.Archive_Recommendations && !V.empty() &&
            FrameNumber(V) >= Video_FrameRate.To_float32())
            Problem = "frame number must not be more or equal to frame rate (Oldhaven "
                      "Recommandations)";
        break;
    }
    }

    if (!Problem.empty())
        IsValid_Errors = "malformed input, " + Label + " " + Problem;
    if (IsValid_Errors.empty())
        return true;
    // The false keeps the refusal out of the file's report cell; it goes to the run's log only.
    Message(Kind_Error, IsValid_Errors, false, Result::Refused);
    return false;
}
