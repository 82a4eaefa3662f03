// Apply by copy: the file is written whole to a temporary file beside it, with the owner, mode,
// ACLs and extended attributes of the original, flushed, read back (Riff_Write_Check.cpp),
// locked, and renamed over the file in one step, so that the file is at every moment either the
// old or the new one.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "foundation/File_Identity.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Write.h"

using namespace Riff_Write;

namespace {
// The file a symbolic link names is the one replaced; the link stays a link.
Text Replaced_Name_Get(const Text& File_Name) {
    Text Target = File_Name;
    if (char* Resolved = realpath(File_Name.c_str(), nullptr)) {
        Target = Resolved;
        std::free(Resolved);
    }
    return Target;
}
} // namespace

Text Riff::Temporary_Name_Get(const Text& File_Name) {
    return Replaced_Name_Get(File_Name) + ".tmp";
}

int Riff::Write_Temporary(Riff_Save_Plan& Plan, const Riff_Values_Check& Values_Check) {
    const Text Target = Replaced_Name_Get(Global->File.Name);
    const Text Temporary = Target + ".tmp";
    // Which of a permission, a missing directory or a full disk stopped the save is not for the
    // user to guess: the system's reason goes with every failure.
    auto Failure = [](const Text& What, int Error) {
        return Riff_Error(Result(Result::Write_Failed, What, Result::Then_Kept).System_Set(Error));
    };
    struct stat Original;
    File_Identity Original_Identity, Copied;
    if (stat(Target.c_str(), &Original) != 0 || !File_Identity::Of(Target, Original_Identity))
        throw Riff_Error::Refused("File does not exist anymore");
    if (!File_Identity::Of(Global->File.In.Descriptor_Get(), Copied) ||
        !Original_Identity.Same_File(Copied))
        throw Riff_Error::Refused("File changed since it was opened");
    // Renaming a copy over one of its names would split the file from its other names.
    if (Original.st_nlink > 1)
        throw Riff_Error::Refused("File has more than one hard link, it is not rewritten");
    {
        // A rewrite replaces the file: it needs the same right as writing into it.
        File Check;
        if (!Check.Open(Target, File::OpenReadWrite))
            throw Riff_Error(Result(Result::Refused, "Can not open input file in read/write mode")
                                 .System_Set(errno));
    }

    File Out;
    if (!Out.Create_New(Temporary))
        throw Riff_Error(
            Result(Result::Write_Failed, "Can not create temporary file").System_Set(errno));
    auto Give_Up = [&](const Riff_Error& Problem) {
        Out.Close();
        File::Delete(Temporary);
        throw Problem;
    };
    Riff_Output Real(Riff_Output::File_Out, &Out);
    write_context W;
    W.In = &Global->File.In;
    W.In_Size = Global->File.Size;
    W.Progress = &Global->Progress;
    W.Temporary = true;
    Riff_Output::result_t Emitted;
    try {
        Emitted = Emit(Plan.Root, true, W, Real);
    } catch (...) {
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    Patches_Release(Plan.Root); // written, or not needed any more
    switch (Emitted) {
    case Riff_Output::Done:
        break;
    case Riff_Output::Canceled:
        Out.Close();
        File::Delete(Temporary);
        throw Riff_Error(Result(Result::Canceled));
    // The temporary file is deleted: nothing corrupted is left behind.
    case Riff_Output::Input_Ended:
        Give_Up(Riff_Error(Result(Result::Read_Failed, "Can not read input file", Result::Then_Kept)
                               .Why_Set("it is shorter than when it was opened")));
        break;
    case Riff_Output::Input_Failed:
        Give_Up(Riff_Error(Result(Result::Read_Failed, "Can not read input file", Result::Then_Kept)
                               .System_Set(Global->File.In.Error_Get())));
        break;
    default:
        Give_Up(Failure("Can not write temporary file", Out.Error_Get()));
    }

    // The new file keeps the owner and the mode of the old one, or does not replace it.
    const int Descriptor = Out.Descriptor_Get();
    struct stat Written;
    if (fstat(Descriptor, &Written) != 0)
        Give_Up(Failure("Can not write temporary file", errno));
    if ((Written.st_uid != Original.st_uid || Written.st_gid != Original.st_gid) &&
        fchown(Descriptor, Original.st_uid, Original.st_gid) != 0)
        Give_Up(Failure("The owner of the file can not be kept by a rewrite", errno));
    if (fchmod(Descriptor, Original.st_mode & 07777) != 0)
        Give_Up(Failure("The permissions of the file can not be kept by a rewrite", errno));
    // After the mode: an access ACL sets the group bits of the mode to its mask.
    if (!Out.Attributes_Copy_From(Global->File.In))
        Give_Up(Failure("The extended attributes of the file can not be kept by a rewrite", errno));
    if (!Out.Flush())
        Give_Up(Failure("Can not write temporary file", Out.Error_Get()));

    // The new file takes the place of the original only once it was read back as any file is
    // opened and found as planned: its values, and every index entry leading to its chunk.
    // The frame indexes of this tree are released: the check reads those of the new file
    // instead, within the same bound of memory, and the tree is read again after the save.
    Indexes_Release(Global->Indexes);
    Text Problem;
    try {
        Problem = Riff_Written_Check(Temporary, Global->Options, Plan.Known_Damage, Values_Check,
                                     Plan.Targets, nullptr);
    } catch (...) {
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    if (!Problem.empty())
        Give_Up(Riff_Error(
            Result(Result::Write_Failed, "The new file failed its check", Result::Then_Kept)
                .Why_Set(Problem)));
    // The name must still lead to the file that was copied, unchanged: a file put in its place
    // or written since would be lost under the copy.
    File_Identity Now;
    if (!File_Identity::Of(Target, Now) || !Now.Unchanged(Original_Identity))
        Give_Up(Riff_Error::Refused("File changed since it was opened"));

    // The new file is locked before it takes the name: a run that opens it afterwards finds it
    // in use until this one has read its values back, instead of saving over them meanwhile.
    const int Lock = fcntl(Descriptor, F_DUPFD_CLOEXEC, 0);
    if (Lock < 0)
        Give_Up(Failure("Can not write temporary file", errno));
    if (flock(Lock, LOCK_EX | LOCK_NB) != 0) {
        // Not locked (no locks on this file system): still the descriptor that was written, which
        // the caller compares with what it reads back.
    }
    if (!Out.Close()) {
        close(Lock);
        Give_Up(Failure("Can not write temporary file", Out.Error_Get()));
    }
    Global->File.In.Close();
    if (!File::Move(Temporary, Target, true)) {
        const Riff_Error Renaming = Failure("Temporary file can't be renamed", errno);
        close(Lock);
        File::Delete(Temporary);
        throw Renaming;
    }
    if (!File::Sync_Directory(Target)) {
        const Riff_Error Syncing(Result(Result::Write_Failed,
                                        "The new file took the place of the old one, but the "
                                        "directory could not be synced",
                                        Result::Then_Power_Old)
                                     .System_Set(errno));
        close(Lock);
        throw Syncing;
    }
    return Lock;
}
