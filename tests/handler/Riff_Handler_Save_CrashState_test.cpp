// Every state a crash can leave during a save, built from the file-changing operations the save
// made through the file layer, then opened once more by the tool: each must be the old file or
// the new one, and the next save must succeed.
//  - A kill: the operations up to any point happened, none after (what the system was given
//    survives the process).
//  - A power failure: at any point, each file holds what its last sync made durable plus any
//    subset of the 4 KiB pages written since (a torn page is one of them not written), its size
//    the old or the new one, and the names changed since the last sync of the directory, each
//    kept or lost. All subsets when they are few, a seeded sample of them otherwise.
//  - The same during the undo of an in-place save, from every state a kill left it with its
//    journal: the next opening must finish the undo.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "foundation/Journal.h"
#include "riff/RiffSaveFixture.h"

using fixture::build;
using fixture::chunk;
using fixture::list;
using fixture::Node;
using fixture::riff;

namespace {
const uint64_t Page = 4096;
// All subsets up to this many units; a sample of Samples subsets beyond.
const size_t Units_All_Max = 8;
const size_t Samples = 256;

struct operation {
    File_Observer::op_t Op;
    std::string Name, Other; // names relative to the directory of the file
    uint64_t Position = 0;
    std::string Bytes;
};

// Records what a save does to the file system under Directory.
class Recorder : public File_Observer {
public:
    explicit Recorder(std::string Directory_) : Directory(std::move(Directory_)) {}
    int Before(op_t Op, const Text& Name, int64u Position, const void* Bytes, size_t Count,
               const Text& Other) override {
        if (Op == Op_Read)
            return 0;
        operation O{Op, Relative(Name), Relative(Other), Position, std::string()};
        if (Op == Op_Write)
            O.Bytes.assign(static_cast<const char*>(Bytes), Count);
        Operations.push_back(std::move(O));
        return 0;
    }
    std::string Relative(const std::string& Name) const {
        if (Name == Directory)
            return ".";
        if (Name.compare(0, Directory.size() + 1, Directory + "/") == 0)
            return Name.substr(Directory.size() + 1);
        return Name;
    }
    std::string Directory;
    std::vector<operation> Operations;
};

struct inode {
    std::string Data;    // as the system has it
    std::string Durable; // as the disk has it
    std::set<uint64_t> Dirty_Pages;
};

struct name_change {
    File_Observer::op_t Op; // Op_Create (Name linked to Inode), Op_Rename, Op_Unlink
    std::string Name, Other;
    size_t Inode = 0;
};

// Name -> the inode (0: the file the save began with) and its content.
typedef std::map<std::string, std::pair<size_t, std::string>> state;

// The file system as the recorded operations leave it.
class Model {
public:
    explicit Model(const std::string& Old) {
        Inodes.push_back({Old, Old, {}});
        Names["clip.avi"] = 0;
        Durable_Names = Names;
    }

    // From a state on the disk, all of it durable (inode 0: the file the save began with).
    explicit Model(const state& Start) {
        Inodes.push_back({});
        for (const auto& [Name, Content] : Start) {
            size_t I = 0;
            if (Content.first != 0) {
                Inodes.push_back({});
                I = Inodes.size() - 1;
            }
            Inodes[I] = {Content.second, Content.second, {}};
            Names[Name] = I;
        }
        Durable_Names = Names;
    }

    void Apply(const operation& O) {
        switch (O.Op) {
        case File_Observer::Op_Create: {
            auto Existing = Names.find(O.Name);
            if (Existing != Names.end()) {
                Resize(Inodes[Existing->second], 0);
                break;
            }
            Inodes.push_back({});
            Names[O.Name] = Inodes.size() - 1;
            Pending.push_back({O.Op, O.Name, "", Inodes.size() - 1});
            break;
        }
        case File_Observer::Op_Write: {
            inode& I = Inodes.at(Names.at(O.Name));
            if (I.Data.size() < O.Position + O.Bytes.size())
                Resize(I, O.Position + O.Bytes.size());
            I.Data.replace(O.Position, O.Bytes.size(), O.Bytes);
            for (uint64_t P = O.Position / Page; P * Page < O.Position + O.Bytes.size(); P++)
                I.Dirty_Pages.insert(P);
            break;
        }
        case File_Observer::Op_Truncate:
            Resize(Inodes.at(Names.at(O.Name)), O.Position);
            break;
        case File_Observer::Op_Sync: {
            inode& I = Inodes.at(Names.at(O.Name));
            I.Durable = I.Data;
            I.Dirty_Pages.clear();
            break;
        }
        case File_Observer::Op_Rename:
            Names[O.Other] = Names.at(O.Name);
            Names.erase(O.Name);
            Pending.push_back({O.Op, O.Name, O.Other, 0});
            break;
        case File_Observer::Op_Unlink:
            Names.erase(O.Name);
            Pending.push_back({O.Op, O.Name, "", 0});
            break;
        case File_Observer::Op_Sync_Directory:
            Durable_Names = Names;
            Pending.clear();
            break;
        case File_Observer::Op_Read:
            break;
        }
    }

    // What a killed process leaves.
    state Killed() const {
        state S;
        for (const auto& [Name, Inode] : Names)
            S[Name] = {Inode, Inodes[Inode].Data};
        return S;
    }

    // The units a power failure may or may not have made durable: pages and sizes of each file,
    // then the name changes.
    struct unit {
        size_t Inode;
        uint64_t Page_Number; // all ones: the size
        size_t Change;        // index in Pending, for a name change
    };
    std::vector<unit> Units() const {
        std::vector<unit> Result;
        for (size_t I = 0; I < Inodes.size(); I++) {
            for (uint64_t P : Inodes[I].Dirty_Pages)
                Result.push_back({I, P, SIZE_MAX});
            if (Inodes[I].Data.size() != Inodes[I].Durable.size())
                Result.push_back({I, UINT64_MAX, SIZE_MAX});
        }
        for (size_t C = 0; C < Pending.size(); C++)
            Result.push_back({SIZE_MAX, 0, C});
        return Result;
    }

    // What a power failure leaves when only the units chosen reached the disk.
    state Powered_Off(const std::vector<unit>& All, const std::vector<bool>& Chosen) const {
        std::vector<std::string> Contents;
        for (const inode& I : Inodes)
            Contents.push_back(I.Durable);
        for (size_t U = 0; U < All.size(); U++)
            if (Chosen[U] && All[U].Inode != SIZE_MAX && All[U].Page_Number == UINT64_MAX)
                Contents[All[U].Inode].resize(Inodes[All[U].Inode].Data.size(), '\0');
        for (size_t U = 0; U < All.size(); U++) {
            if (!Chosen[U] || All[U].Inode == SIZE_MAX || All[U].Page_Number == UINT64_MAX)
                continue;
            std::string& C = Contents[All[U].Inode];
            const std::string& Data = Inodes[All[U].Inode].Data;
            const uint64_t Begin = All[U].Page_Number * Page;
            const uint64_t End = std::min<uint64_t>({Begin + Page, C.size(), Data.size()});
            if (Begin < End)
                C.replace(Begin, End - Begin, Data, Begin, End - Begin);
        }
        std::map<std::string, size_t> Linked = Durable_Names;
        for (size_t U = 0; U < All.size(); U++) {
            if (!Chosen[U] || All[U].Change == SIZE_MAX)
                continue;
            const name_change& N = Pending[All[U].Change];
            if (N.Op == File_Observer::Op_Create)
                Linked[N.Name] = N.Inode;
            else if (N.Op == File_Observer::Op_Unlink)
                Linked.erase(N.Name);
            else if (Linked.count(N.Name)) {
                Linked[N.Other] = Linked[N.Name];
                Linked.erase(N.Name);
            }
        }
        state S;
        for (const auto& [Name, Inode] : Linked)
            S[Name] = {Inode, Contents[Inode]};
        return S;
    }

private:
    static void Resize(inode& I, uint64_t Size) {
        const uint64_t Old = I.Data.size();
        I.Data.resize(Size, '\0');
        // The page where the size now ends changes too.
        const uint64_t Low = std::min(Old, Size);
        if (Low % Page)
            I.Dirty_Pages.insert(Low / Page);
        for (uint64_t P = Low / Page; P * Page < std::max(Old, Size); P++)
            I.Dirty_Pages.insert(P);
    }

    std::vector<inode> Inodes;
    std::map<std::string, size_t> Names;
    std::map<std::string, size_t> Durable_Names;
    std::vector<name_change> Pending;
};

struct scenario {
    const char* Name;
    std::string Old;
    std::function<void(Riff_Handler&)> Options; // before the file is opened
    std::function<bool(Riff_Handler&)> Change;
    bool In_Place;
};

struct figures {
    size_t Kill_Built = 0, Kill_Checked = 0, Power_Built = 0, Power_Checked = 0, Bad = 0;
    // Undos cut short: the states they began from, and the states a kill or a power failure
    // during them left.
    size_t Undo_Starts = 0, Undo_Built = 0, Undo_Checked = 0;
};

// The directories where the states are laid out and checked.
struct places {
    std::string State, Keep, Next;
    ino_t Original = 0; // the inode of the file the save began with
    bool Original_Alive = false;
};

// Lays State into the state directory. The file the save began with stays the same inode (a
// journal names it; a copy would be another file): between states it waits in the keep
// directory, and its content is rewritten in place.
void Lay_Out(const places& P, const state& State) {
    const std::string Kept = P.Keep + "/original";
    for (const auto& Entry : std::filesystem::directory_iterator(P.State)) {
        struct stat Status;
        if (P.Original_Alive && stat(Entry.path().c_str(), &Status) == 0 &&
            Status.st_ino == P.Original)
            std::filesystem::rename(Entry.path(), Kept);
        else
            std::filesystem::remove_all(Entry.path());
    }
    for (const auto& [Name, Content] : State) {
        if (Content.first == 0 && P.Original_Alive) {
            WriteFile(Kept, Content.second); // truncated and written: the same inode
            std::filesystem::rename(Kept, P.State + "/" + Name);
        } else {
            WriteFile(P.State + "/" + Name, Content.second);
        }
    }
}

// Lays State out, opens the file once with the tool, and checks it is Old or New; then, on a copy
// of the directory as that left it (the next save may replace the file), that one more save
// succeeds and leaves no journal. Returns a description of what went wrong.
std::string Check_State(const places& P, const state& State, const std::string& Old,
                        const std::string& New) {
    Lay_Out(P, State);
    if (!State.count("clip.avi"))
        return "the file has no name any more";
    const std::string Path = P.State + "/clip.avi";
    {
        Riff_Handler H;
        const bool Opened = H.Open(Path);
        const std::string After = ReadFile(Path);
        if (After != Old && After != New)
            return "neither old nor new after one more opening (" + std::to_string(After.size()) +
                   " bytes; old " + std::to_string(Old.size()) + ", new " +
                   std::to_string(New.size()) + ")" + (Opened ? "" : ", " + H.PerFile_Error_Get());
        if (!Opened || !H.File_IsValid)
            return "not opened: " + H.PerFile_Error_Get();
    }
    std::filesystem::remove_all(P.Next);
    std::filesystem::copy(P.State, P.Next);
    const std::string Next_Path = P.Next + "/clip.avi";
    Riff_Handler H;
    if (!H.Open(Next_Path) || !H.File_IsValid)
        return "not opened again: " + H.PerFile_Error_Get();
    if (!H.Set("ISBJ", "Saved after the crash", Riff_Handler::rules()) || !H.Save())
        return "the next save failed: " + H.PerFile_Error_Get();
    if (std::filesystem::exists(Journal::Name_Get(Next_Path)))
        return "a journal is left after the next save";
    return "";
}

figures Check_Scenario(const scenario& S) {
    figures F;
    // On a memory file system when there is one: the checks sync a lot, and what they check does
    // not depend on the disk.
    TempDir Dir;
    std::string Base = access("/dev/shm", W_OK) == 0
                           ? std::string("/dev/shm/reelmark-crash-XXXXXX")
                           : std::filesystem::canonical(Dir.path()).string() + "/XXXXXX";
    if (!mkdtemp(Base.data())) {
        ADD_FAILURE() << "no directory for the states";
        return F;
    }
    places P{Base + "/state", Base + "/keep", Base + "/next"};
    std::filesystem::create_directory(P.State);
    std::filesystem::create_directory(P.Keep);

    // The save, recorded.
    const std::string Path = P.State + "/clip.avi";
    WriteFile(Path, S.Old);
    P.Original = fixture::StatOf(Path).st_ino;
    std::vector<operation> Operations;
    {
        Riff_Handler H;
        if (S.Options)
            S.Options(H);
        EXPECT_TRUE(H.Open(Path) && H.File_IsValid) << H.PerFile_Error_Get();
        EXPECT_TRUE(S.Change(H));
        Recorder R(P.State);
        File::Observer_Set(&R);
        const bool Saved = H.Save();
        File::Observer_Set(nullptr);
        EXPECT_TRUE(Saved) << H.PerFile_Error_Get();
        Operations = std::move(R.Operations);
    }
    // By hand, to see what the checker finds without the journal: its operations dropped from an
    // in-place save leave the writes of the file alone, in the order the engine makes them.
    if (S.In_Place && std::getenv("REELMARK_CRASH_WITHOUT_JOURNAL"))
        Operations.erase(std::remove_if(Operations.begin(), Operations.end(),
                                        [](const operation& O) { return O.Name != "clip.avi"; }),
                         Operations.end());
    const std::string New = ReadFile(Path);
    EXPECT_NE(New, S.Old);
    P.Original_Alive = fixture::StatOf(Path).st_ino == P.Original;
    EXPECT_EQ(P.Original_Alive, S.In_Place);

    std::set<size_t> Seen;
    auto Check = [&](const state& State, const std::string& Context, size_t& Checked) {
        // A temporary file is never read by the tool, only removed: its content does not make a
        // state different.
        std::string Key;
        for (const auto& [Name, Content] : State)
            Key += Name + '\0' + std::to_string(Content.first) + '\0' +
                   (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".tmp") == 0
                        ? std::to_string(Content.second.size())
                        : Content.second) +
                   '\0';
        if (!Seen.insert(std::hash<std::string>()(Key)).second)
            return;
        Checked++;
        const std::string Problem = Check_State(P, State, S.Old, New);
        if (!Problem.empty()) {
            F.Bad++;
            if (F.Bad <= 5)
                ADD_FAILURE() << S.Name << ", " << Context << ": " << Problem;
        }
    };

    // Every state the operations leave, killed or cut from power after each of them.
    std::mt19937_64 Random(0x5EED + Operations.size());
    auto Explore = [&](Model& M, const std::vector<operation>& Steps, const std::string& What,
                       size_t& Built, size_t& Checked, size_t& Power_Built, size_t& Power_Checked) {
        for (size_t Point = 0; Point <= Steps.size(); Point++) {
            if (Point)
                M.Apply(Steps[Point - 1]);
            const std::string At = What + "after " + std::to_string(Point) + " of " +
                                   std::to_string(Steps.size()) + " operations";
            Built++;
            Check(M.Killed(), "killed " + At, Checked);

            const std::vector<Model::unit> Units = M.Units();
            const bool All = Units.size() <= Units_All_Max;
            const size_t Count = All ? size_t(1) << Units.size() : Samples;
            for (size_t K = 0; K < Count; K++) {
                std::vector<bool> Chosen(Units.size());
                for (size_t U = 0; U < Units.size(); U++)
                    Chosen[U] = All ? (K >> U) & 1 : K == 0 ? false : K == 1 ? true : Random() & 1;
                Power_Built++;
                Check(M.Powered_Off(Units, Chosen), "power failure " + At, Power_Checked);
            }
        }
    };
    Model M(S.Old);
    Explore(M, Operations, "", F.Kill_Built, F.Kill_Checked, F.Power_Built, F.Power_Checked);

    // The undo cut short in turn: from each state a kill leaves with the journal under its name,
    // the opening that undoes it is recorded, and every kill and power failure during it checked.
    if (S.In_Place && !std::getenv("REELMARK_CRASH_WITHOUT_JOURNAL")) {
        const std::string Journal_Name = "clip.avi.reelmark-journal";
        Model Replay(S.Old);
        std::set<std::string> Starts;
        for (size_t Point = 1; Point <= Operations.size(); Point++) {
            Replay.Apply(Operations[Point - 1]);
            const state Start = Replay.Killed();
            if (!Start.count(Journal_Name) || !Starts.insert(Start.at("clip.avi").second).second)
                continue;
            Lay_Out(P, Start);
            std::vector<operation> Undo;
            {
                Recorder R(P.State);
                File::Observer_Set(&R);
                Riff_Handler H;
                H.Open(Path);
                File::Observer_Set(nullptr);
                EXPECT_EQ(H.Notices_Get(), Path + ": an interrupted save was undone\n");
                Undo = std::move(R.Operations);
            }
            F.Undo_Starts++;
            size_t Power_Built = 0;
            Model U(Start);
            Explore(U, Undo, "an undo from the state after " + std::to_string(Point) + ", ",
                    F.Undo_Built, F.Undo_Checked, Power_Built, F.Undo_Checked);
            F.Undo_Built += Power_Built;
        }
        EXPECT_GT(F.Undo_Starts, 0u);
    }
    std::filesystem::remove_all(Base);
    return F;
}

std::string Xmp(size_t Size) {
    const std::string Head = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    const std::string Tail = "</x:xmpmeta>";
    return Head + std::string(Size - Head.size() - Tail.size(), 'x') + Tail;
}

// Frames that differ from each other, Total bytes of them.
std::vector<Node> Frames(size_t Count, size_t Size) {
    std::vector<Node> Data;
    for (size_t F = 0; F < Count; F++) {
        std::string Frame(Size, '\0');
        for (size_t I = 0; I < Size; I++)
            Frame[I] = static_cast<char>(I * 7 + F);
        Data.push_back(chunk(F % 2 ? "01wb" : "00dc", Frame));
    }
    return Data;
}

bool Set(Riff_Handler& H, const char* Field, const std::string& Value) {
    return H.Set(Field, Value, Riff_Handler::rules());
}
} // namespace

TEST(Riff_Handler_Save_CrashState, EveryKillAndPowerFailureLeavesOldOrNew) {
    const std::string Filler_After_INFO =
        build({riff("AVI ", {fixture::hdrl_av(), list("INFO", {chunk("INAM", "Original")}),
                             chunk("JUNK", fixture::zeros(100)), list("movi", Frames(4, 1000))})});
    const std::string Two_Items = build(
        {riff("AVI ",
              {fixture::hdrl_av(),
               list("INFO", {chunk("INAM", "Original"), chunk("ICMT", "A comment to be removed")}),
               list("movi", Frames(4, 1000))})});
    // The "AVI " list ends the file, its "movi" list over 64 KiB: a chunk growing at the end
    // and the list header are two runs.
    const std::string Xmp_At_End = build({riff(
        "AVI ", {fixture::hdrl_av(), list("movi", Frames(20, 4000)), chunk("_PMX", Xmp(100))})});
    // The "INFO" list across the first page boundary: its growth into the filler after it is one
    // run over two pages, which a power failure may tear.
    auto Info_At = [](size_t Filler) {
        return build(
            {riff("AVI ", {fixture::hdrl_av(), chunk("JUNK", fixture::zeros(Filler)),
                           list("INFO", {chunk("INAM", "Original")}),
                           chunk("JUNK", fixture::zeros(100)), list("movi", Frames(4, 1000))})});
    };
    const size_t Info_Without = Info_At(0).find("INFOINAM") - 8;
    const std::string Across_Pages = Info_At(Page - 16 - Info_Without);
    ASSERT_EQ(Across_Pages.find("INFOINAM"), Page - 8);
    const std::vector<scenario> Scenarios = {
        {"an item growing into the filler after it, across a page boundary",
         Across_Pages,
         {},
         [](Riff_Handler& H) { return Set(H, "ICMT", "A comment that takes the filler's room"); },
         true},
        {"an item growing into the filler after it",
         Filler_After_INFO,
         {},
         [](Riff_Handler& H) { return Set(H, "ICMT", "A comment that takes the filler's room"); },
         true},
        {"XMP at the end growing",
         Xmp_At_End,
         {},
         [](Riff_Handler& H) { return Set(H, "XMP", Xmp(307)); },
         true},
        {"an item removed", Two_Items, {}, [](Riff_Handler& H) { return H.Remove("ICMT"); }, true},
        {"a time code list at the end of a classic file",
         fixture::ClassicAvi({}),
         {},
         [](Riff_Handler& H) { return Set(H, "tc_A", "10:00:00:00"); },
         true},
        {"an MD5 embedded into a filler", Filler_After_INFO,
         [](Riff_Handler& H) { H.Options.MD5_Generate = H.Options.MD5_Embed = true; },
         [](Riff_Handler& H) { return H.IsModified_Get(); }, true},
        {"a full rewrite",
         fixture::ClassicAvi({list("INFO", {chunk("INAM", "Original")})}),
         {},
         [](Riff_Handler& H) { return Set(H, "ICMT", "A comment with no room for it"); },
         false},
        {"a full rewrite of an OpenDML file",
         fixture::OpenDmlAvi({list("INFO", {chunk("INAM", "Original")})}),
         {},
         [](Riff_Handler& H) { return Set(H, "ICMT", "A comment with no room for it"); },
         false},
    };
    for (const scenario& S : Scenarios) {
        SCOPED_TRACE(S.Name);
        const figures F = Check_Scenario(S);
        std::cout << "[          ] " << S.Name << ": kill " << F.Kill_Built << " states built, "
                  << F.Kill_Checked << " distinct checked; power failure " << F.Power_Built
                  << " built, " << F.Power_Checked << " more distinct checked; undo interrupted ("
                  << F.Undo_Starts << " undos) " << F.Undo_Built << " built, " << F.Undo_Checked
                  << " more distinct checked; " << F.Bad << " neither old nor new\n";
        EXPECT_EQ(F.Bad, 0u);
        EXPECT_GT(F.Power_Built, F.Kill_Built);
    }
}
