// The wording of results: the texts users, reports and scripts read, each built the one way.
#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/Result.h"

// Each row builds a result from a code, an optional statement and an optional outcome, then adds
// details through the setters. No operation is made to fail: error numbers such as EIO are put in
// by hand, so only the wording is under test.
TEST(Result, WordsEachCodeTheOneWay) {
    // Declared ahead of the table because two rows take it as their cause. The "in the way" row
    // changes the code on a copy, so the other row still gets this one with its code as set here.
    const Result Not_Ours = Result(Result::Not_Ours, "it is not a regular file").Name_Set("a.tmp");
    // The second argument plays a different part by code: Invalid puts it in parentheses,
    // Read_Failed shows it in place of "error during reading", and Canceled drops it. A full row
    // reads statement, reason, outcome: "Can not write the file", ENOSPC and Then_Undone_Later
    // give "Can not write the file (No space left on device), the save will be undone when the
    // file is opened again".
    const struct {
        const char* Name;
        // Held by value, so the row keeps its result after the temporaries it was built from are
        // gone.
        Result R;
        // The whole text has to match, joining marks included: Then_Kept follows a comma, the two
        // power failure outcomes a colon, and advice on removing a file a semicolon. The system's
        // reasons are the C library's English messages.
        const char* Expected;
    } Cases[] = {
        {"ok", Result(), ""},
        {"invalid", Result(Result::Invalid, "truncated"), "invalid AVI (truncated)"},
        {"read, no reason", Result(Result::Read_Failed), "error during reading"},
        {"read, the system's reason", Result(Result::Read_Failed).System_Set(EIO),
         "error during reading (Input/output error)"},
        {"read, a statement and the file kept",
         Result(Result::Read_Failed, "Can not read input file", Result::Then_Kept)
             .Why_Set("it is shorter than when it was opened"),
         "Can not read input file (it is shorter than when it was opened), the file was left as "
         "it was"},
        {"canceled", Result(Result::Canceled, "ignored"), "canceled"},
        {"in use", Result(Result::In_Use), "File is in use by another process"},
        {"unsupported", Result(Result::Unsupported, "2 idx1 chunks, not supported"),
         "2 idx1 chunks, not supported"},
        {"refused, nothing more", Result(Result::Refused, "File changed since it was opened"),
         "File changed since it was opened"},
        // A text reason goes before the system's: the system's error of a check is not its cause.
        {"a text before the system's",
         Result(Result::Write_Failed, "W").Why_Set("x").System_Set(EIO), "W (x)"},
        {"undone later",
         Result(Result::Write_Failed, "Can not write the file", Result::Then_Undone_Later)
             .System_Set(ENOSPC),
         "Can not write the file (No space left on device), the save will be undone when the "
         "file is opened again"},
        {"a power failure undoes",
         Result(Result::Write_Failed, "S", Result::Then_Power_Undoes).System_Set(EIO),
         "S (Input/output error): a power failure may undo it"},
        {"a power failure brings the old file",
         Result(Result::Write_Failed, "S", Result::Then_Power_Old),
         "S: a power failure may bring the old file back"},
        {"a cause in the parentheses",
         Result(Result::Refused, "Old temporary file can't be deleted").Cause_Set(Not_Ours),
         "Old temporary file can't be deleted (a.tmp: it is not a regular file; remove it or "
         "rename it)"},
        {"in the way",
         Result(Result::Write_Failed, "J", Result::Then_Kept)
             .Cause_Set(Result(Not_Ours).Code_Set(Result::In_The_Way)),
         "J (a.tmp is in the way: it is not a regular file; remove it or rename it), the file "
         "was left as it was"},
        {"journal left alone",
         Result(Result::Journal_Left, "it can not be opened").Name_Set("j").System_Set(EACCES),
         "j was left alone: it can not be opened (Permission denied); remove it if no save of "
         "this file was interrupted"},
        {"journal of a changed file", Result(Result::Journal_Stale).Name_Set("j"),
         "j was left alone: the file was changed after the save it records was interrupted, so "
         "nothing was undone; the file is not saved while the journal is there: remove it if the "
         "file is as it should be"},
        {"undo failed", Result(Result::Undo_Failed).System_Set(EROFS),
         "an interrupted save can not be undone (Read-only file system)"},
        {"undo failed at the end",
         Result(Result::Undo_Failed, "the journal of an undone save can not be removed")
             .System_Set(EPERM),
         "the journal of an undone save can not be removed (Operation not permitted)"},
    };
    for (const auto& C : Cases) {
        // Lasts until the end of this pass, so a mismatch is reported with the name of its own
        // row.
        SCOPED_TRACE(C.Name);
        // A mismatch does not stop the loop; the rows after it are still compared.
        EXPECT_EQ(Result_Text(C.R), C.Expected);
    }
}
