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

// What the system said about the last failed call, for a message: which of a permission, a
// missing directory or a full disk stopped the save is not for the user to guess.
Text Riff_Write::Reason_Get() {
    return errno ? Text(" (") + std::strerror(errno) + ")" : Text();
}

Text Riff::Temporary_Name_Get(const Text& File_Name) {
    // The file a symbolic link names is the one replaced; the link stays a link.
    Text Target = File_Name;
    if (char* Resolved = realpath(File_Name.c_str(), nullptr)) {
        Target = Resolved;
        std::free(Resolved);
    }
    return Target + ".tmp";
}

int Riff::Write_Temporary(Riff_Save_Plan& Plan, const Riff_Values_Check& Values_Check) {
    const Text Temporary = Temporary_Name_Get(Global->File.Name);
    const Text Target(Temporary.substr(0, Temporary.size() - 4));
    const Text Kept = ", the file was left as it was";
    struct stat Original;
    File_Identity Original_Identity, Copied;
    if (stat(Target.c_str(), &Original) != 0 || !File_Identity::Of(Target, Original_Identity))
        throw exception_write("File does not exist anymore");
    if (!File_Identity::Of(Global->File.In.Descriptor_Get(), Copied) ||
        !Original_Identity.Same_File(Copied))
        throw exception_write("File changed since it was opened");
    // Renaming a copy over one of its names would split the file from its other names.
    if (Original.st_nlink > 1)
        throw exception_write("File has more than one hard link, it is not rewritten");
    {
        // A rewrite replaces the file: it needs the same right as writing into it.
        File Check;
        if (!Check.Open(Target, File::OpenReadWrite))
            throw exception_write("Can not open input file in read/write mode" + Reason_Get());
    }

    File Out;
    if (!Out.Create_New(Temporary))
        throw exception_write("Can not create temporary file" + Reason_Get());
    auto Give_Up = [&](const Text& Message) {
        Out.Close();
        File::Delete(Temporary);
        throw exception_write(Message);
    };
    Riff_Output Real(Riff_Output::File_Out, &Out);
    write_context W;
    W.In = &Global->File.In;
    W.In_Size = Global->File.Size;
    W.Progress = &Global->Progress;
    W.Temporary = true;
    Riff_Output::result_t Result;
    try {
        Result = Emit(Plan.Root, true, W, Real);
    } catch (...) {
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    Patches_Release(Plan.Root); // written, or not needed any more
    switch (Result) {
    case Riff_Output::Done:
        break;
    case Riff_Output::Canceled:
        Out.Close();
        File::Delete(Temporary);
        throw exception_canceled();
    // The temporary file is deleted: nothing corrupted is left behind.
    case Riff_Output::Input_Ended:
        Give_Up("Can not read input file (it is shorter than when it was opened)" + Kept);
        break;
    case Riff_Output::Input_Failed:
        Give_Up("Can not read input file" + Global->File.In.Error_Reason_Get() + Kept);
        break;
    default:
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);
    }

    // The new file keeps the owner and the mode of the old one, or does not replace it.
    const int Descriptor = Out.Descriptor_Get();
    struct stat Written;
    if (fstat(Descriptor, &Written) != 0)
        Give_Up("Can not write temporary file" + Reason_Get() + Kept);
    if ((Written.st_uid != Original.st_uid || Written.st_gid != Original.st_gid) &&
        fchown(Descriptor, Original.st_uid, Original.st_gid) != 0)
        Give_Up("The owner of the file can not be kept by a rewrite" + Reason_Get() + Kept);
    if (fchmod(Descriptor, Original.st_mode & 07777) != 0)
        Give_Up("The permissions of the file can not be kept by a rewrite" + Reason_Get() + Kept);
    // After the mode: an access ACL sets the group bits of the mode to its mask.
    if (!Out.Attributes_Copy_From(Global->File.In))
        Give_Up("The extended attributes of the file can not be kept by a rewrite" + Reason_Get() +
                Kept);
    if (!Out.Flush())
        Give_Up("Can not write temporary file" + Out.Error_Reason_Get() + Kept);

    // The new file takes the place of the original only once it was read back as any file is
    // opened and found as planned: its values, and every index entry leading to its chunk.
    // The frame indexes of this tree are released: the check reads those of the new file
    // instead, within the same bound of memory, and the tree is read again after the save.
    Indexes_Release(Global->Indexes);
    Text Problem;
    try {
        Problem = Riff_Written_Check(Temporary, Global->Options, Global->Indexes.Damage,
                                     Values_Check, Plan.Targets, nullptr);
    } catch (...) {
        Out.Close();
        File::Delete(Temporary);
        throw;
    }
    if (!Problem.empty())
        Give_Up("The new file failed its check (" + Problem + ")" + Kept);
    // The name must still lead to the file that was copied, unchanged: a file put in its place
    // or written since would be lost under the copy.
    File_Identity Now;
    if (!File_Identity::Of(Target, Now) || !Now.Unchanged(Original_Identity))
        Give_Up("File changed since it was opened");

    // The new file is locked before it takes the name: a run that opens it afterwards finds it
    // in use until this one has read its values back, instead of saving over them meanwhile.
    const int Lock = fcntl(Descriptor, F_DUPFD_CLOEXEC, 0);
    if (Lock < 0)
        Give_Up("Can not write temporary file" + Reason_Get() + Kept);
    if (flock(Lock, LOCK_EX | LOCK_NB) != 0) {
        // Not locked (no locks on this file system): still the descriptor that was written, which
        // the caller compares with what it reads back.
    }
    auto Give_Up_Locked = [&](const Text& Message) {
        close(Lock);
        Give_Up(Message);
    };
    if (!Out.Close())
        Give_Up_Locked("Can not write temporary file" + Out.Error_Reason_Get() + Kept);
    Global->File.In.Close();
    if (!File::Move(Temporary, Target, true)) {
        const Text Why = Reason_Get();
        close(Lock);
        File::Delete(Temporary);
        throw exception_write("Temporary file can't be renamed" + Why + Kept);
    }
    if (!File::Sync_Directory(Target)) {
        const Text Why = Reason_Get();
        close(Lock);
        throw exception_write("The new file took the place of the old one, but the directory "
                              "could not be synced" +
                              Why + ": a power failure may bring the old file back");
    }
    return Lock;
}
