/*
 * Turns a Result into the sentence the user reads. Result_Text chooses the wording by code; codes
 * without a wording of their own leave the switch and get the statement, the parenthesised reason
 * and what became of the file, in that order. Reason calls back into Result_Text for a cause, so a
 * chain of causes comes out as nested parentheses.
 */
#include "foundation/Result.h"

#include <cstring>

namespace {
// What is said in parentheses after the statement: another result, a text or the system's
// error, in this order of preference; nothing when there is none.
Text Reason(const Result& R) {
    if (R.Cause)
        return " (" + Result_Text(*R.Cause) + ")";
    if (!R.Why.empty())
        return " (" + R.Why + ")";
    if (R.System)
        return Text(" (") + std::strerror(R.System) + ")";
    return Text();
}

// Each ending brings its own comma or colon, so it is appended without a space: a statement "x"
// with the reason "y" and Then_Kept reads "x (y), the file was left as it was".
const char* Then_Text(Result::then_t Then) {
    switch (Then) {
    case Result::Then_Nothing:
        break;
    case Result::Then_Kept:
        return ", the file was left as it was";
    case Result::Then_Undone_Later:
        return ", the save will be undone when the file is opened again";
    case Result::Then_Power_Undoes:
        return ": a power failure may undo it";
    case Result::Then_Power_Old:
        return ": a power failure may bring the old file back";
    case Result::Then_Not_Saved:
        return ", the file was not saved";
    case Result::Then_Not_Saved_Until_Removed:
        return ", the file is not saved until it is removed";
    }
    return "";
}
} // namespace

Text Result_Text(const Result& R) {
    switch (R.Code) {
    case Result::Ok:
        return Text();
    case Result::Invalid:
        return "invalid AVI (" + R.What + ")";
    case Result::Canceled:
        return "canceled";
    case Result::In_Use:
        return "File is in use by another process";
    case Result::Read_Failed:
        // The literal is wrapped in Text because both arms of the conditional must give a text
        // that Reason can be appended to.
        return (R.What.empty() ? Text("error during reading") : R.What) + Reason(R) +
               Then_Text(R.Then);
    case Result::Journal_Left:
        return R.Name + " was left alone: " + R.What + Reason(R) +
               "; remove it if no save of this file was interrupted";
    case Result::Journal_Stale:
        return R.Name + " was left alone: the file was changed after the save it records was "
                        "interrupted, so nothing was undone; the file is not saved while the "
                        "journal is there: remove it if the file is as it should be";
    case Result::Undo_Failed:
        return (R.What.empty() ? Text("an interrupted save can not be undone") : R.What) +
               Reason(R);
    case Result::Not_Ours:
        return R.Name + ": " + R.What + Reason(R) + "; remove it or rename it";
    case Result::In_The_Way:
        return R.Name + " is in the way: " + R.What + Reason(R) + "; remove it or rename it";
    // These codes share the general form after the switch. Without a default label, a compiler
    // that checks enum switches can report a code added later.
    case Result::Unsupported:
    case Result::Digest_Differs:
    case Result::Refused:
    case Result::Write_Failed:
        break;
    }
    return R.What + Reason(R) + Then_Text(R.Then);
}
