// The plan of a save: the layout of every chunk on a mirror of the tree (in place when what
// cannot move keeps its place, otherwise a full rewrite with reserved fillers), the plan of the
// indexes against it, and the map of old to new positions. Made once, before the first byte is
// written; apply (Riff_Write_InPlace.cpp, Riff_Write_Copy.cpp) and the check follow it.
#include <algorithm>
#include <map>
#include <set>

#include "foundation/ByteOrder.h"
#include "foundation/Journal.h"
#include "riff/Riff_AVI.h"
#include "riff/Riff_Write.h"

using namespace Riff_Write;

//---------------------------------------------------------------------------
namespace {
void Ranges_Add(const Riff_Plan_Node& Node, std::vector<std::pair<int64u, int64u>>& Ranges,
                std::vector<int64u>& News) {
    for (const Riff_Plan_Node& Sub : Node.Subs) {
        if (Sub.Source && Sub.In != Riff_Unknown && Sub.Out != Riff_Unknown) {
            // A list with sub-chunks: its header only, the sub-chunks have their own ranges.
            const int64u Size = Sub.Subs.empty() ? Sub.Total_Size_Get() : Sub.Header;
            if (Size) {
                Ranges.emplace_back(Sub.In, Sub.In + Size);
                News.push_back(Sub.Out);
            }
        }
        Ranges_Add(Sub, Ranges, News);
    }
}
} // namespace

void Riff_Position_Map::Build(const Riff_Plan_Node& Root) {
    std::vector<std::pair<int64u, int64u>> Old;
    std::vector<int64u> New;
    Ranges_Add(Root, Old, New);
    Ranges.clear();
    Ranges.reserve(Old.size());
    for (size_t Pos = 0; Pos < Old.size(); Pos++)
        Ranges.push_back({Old[Pos].first, Old[Pos].second, New[Pos]});
    // The plan keeps the order of the file; sorted anyway, so that a lookup never depends on it.
    if (!std::is_sorted(Ranges.begin(), Ranges.end(),
                        [](const range& A, const range& B) { return A.Begin < B.Begin; }))
        std::stable_sort(Ranges.begin(), Ranges.end(),
                         [](const range& A, const range& B) { return A.Begin < B.Begin; });
}

int64u Riff_Position_Map::New_Get(int64u Old) const {
    // The last range starting at or before Old holds it, if any does: ranges do not nest.
    auto After = std::upper_bound(Ranges.begin(), Ranges.end(), Old,
                                  [](int64u P, const range& R) { return P < R.Begin; });
    if (After == Ranges.begin())
        return Riff_Unknown;
    --After;
    if (Old >= After->End)
        return Riff_Unknown;
    return After->New + (Old - After->Begin);
}

//---------------------------------------------------------------------------
// Planning, on a mirror of the tree: fillers are added and removed and list sizes brought up to
// date there, so that the tree stays as it was read (and changed by Modify) whatever the plan.

namespace {
node Mirror(const Riff_Base& Chunk) {
    node N;
    N.Source = &Chunk;
    N.Name = Chunk.Chunk.Name;
    N.IsList = Chunk.Chunk.IsList;
    N.IsRiff = Chunk.Chunk.IsList && (Chunk.Chunk.IsRiff || Chunk.Chunk.Name == CC4("AVI ") ||
                                      Chunk.Chunk.Name == CC4("AVIX"));
    N.Header = Chunk.Chunk.Header_Size();
    N.CanMove = Chunk.Chunk.CanMove;
    N.IsFiller = IsFiller(Chunk);
    N.Has_Content = Chunk.Chunk.Content_Buffer != nullptr;
    N.Content = Chunk.Chunk.Content_Buffer.get();
    N.In = Chunk.Chunk.File_In_Position;
    N.Content_Size = Chunk.Chunk.Content_Size;
    N.Content_Modified = Chunk.Chunk.Content_IsModified;
    N.Size_Modified = Chunk.Chunk.Content_Size_IsModified;
    N.Subs.reserve(Chunk.Subs.size());
    for (const auto& Sub : Chunk.Subs)
        N.Subs.push_back(Mirror(*Sub));
    return N;
}

node Filler_New(int64u Size) {
    node F;
    F.Name = CC4("JUNK");
    F.Header = 8;
    F.IsFiller = true;
    F.Has_Content = true;
    F.Content_Size = Size;
    F.Content_Modified = true;
    F.Size_Modified = true;
    return F;
}

void Filler_Insert(node& List, size_t Pos, int64u Size) {
    node F = Filler_New(Size);
    List.Content_Size += F.Total_Size_Get();
    List.Size_Modified = true;
    if (Pos > List.Subs.size())
        Pos = List.Subs.size();
    List.Subs.insert(List.Subs.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(F));
}

void Fillers_Clear(node& N) {
    // In one pass: a list may hold a million fillers, and erasing them one by one is quadratic.
    N.Subs.erase(
        std::remove_if(N.Subs.begin(), N.Subs.end(), [](const node& S) { return S.IsFiller; }),
        N.Subs.end());
    for (node& S : N.Subs)
        if (!(S.IsList && S.Name == CC4("movi")))
            Fillers_Clear(S);
}

size_t List_Pos(const node& N, int32u Name) {
    for (size_t Pos = 0; Pos < N.Subs.size(); Pos++)
        if (N.Subs[Pos].IsList && N.Subs[Pos].Name == Name)
            return Pos;
    return Riff_Subs_Pos_End;
}

// Lays out N from Position on. In place (not Rewrite_All), a chunk that cannot move must keep its
// position: free space in front of it becomes a filler (Gap tells the caller), and a list that
// shrank keeps its size with a filler at its end. What the layout writes is counted afterwards,
// by the writer itself (Emit in Plan mode).
bool Layout(node& N, bool Is_Root, int64u File_Size, int64u& Position, int64u& Gap,
            bool Rewrite_All) {
    N.Out = Position;

    if (!Rewrite_All && !N.CanMove && N.In != Position) {
        if (N.In < Position)
            return false; // it would have to move towards the end of the file
        const int64u D = N.In - Position;
        // A filler fills an even space of at least its header; an odd one, possible only after
        // a padding correction, cannot be filled exactly.
        if (D < Riff_Junk_Size_Min || D % 2)
            return false;
        Position += D;
        Gap = D;
    }

    if (N.Subs.empty()) {
        Position += N.Total_Size_Get();
        return true;
    }

    Position += N.Header;
    int64u Sum = 0;
    for (size_t Pos = 0; Pos < N.Subs.size(); Pos++) {
        int64u G = 0;
        if (!Layout(N.Subs[Pos], false, File_Size, Position, G, Rewrite_All))
            return false;
        if (G) {
            const int64u Planned = N.Subs[Pos].Out;
            Filler_Insert(N, Pos, G - Riff_Junk_Size_Min);
            N.Subs[Pos].Out = Planned;
            Pos++;
            N.Subs[Pos].Out = Planned + G;
            Sum += G;
        }
        Sum += N.Subs[Pos].Total_Size_Get();
    }

    if (Sum != N.Content_Size) {
        const bool Ends_File =
            N.In != Riff_Unknown && N.In + N.Header + N.Content_Size == File_Size;
        if (!Rewrite_All && N.IsList && !Is_Root && N.Content_Size >= Sum + 8 && !Ends_File) {
            // The list keeps its size: a filler takes the place that was freed at its end.
            node F = Filler_New(N.Content_Size - Sum - Riff_Junk_Size_Min);
            F.Out = Position;
            Position += F.Total_Size_Get();
            N.Subs.push_back(std::move(F));
        } else {
            N.Content_Size = Sum + (Sum % 2);
            N.Size_Modified = true;
        }
    }
    return true;
}

// Plans the output positions from the start of the file.
bool Layout(node& Root, int64u File_Size, bool Rewrite_All) {
    int64u Position = 0, Gap = 0;
    return Layout(Root, true, File_Size, Position, Gap, Rewrite_All);
}

// The size of every list brought up to date from its sub-chunks, as the layout of a full rewrite
// does, without placing anything.
void Sizes_Update(node& N) {
    if (N.Subs.empty())
        return;
    int64u Sum = 0;
    for (node& Sub : N.Subs) {
        Sizes_Update(Sub);
        Sum += Sub.Total_Size_Get();
    }
    if (Sum != N.Content_Size) {
        N.Content_Size = Sum + (Sum % 2);
        N.Size_Modified = true;
    }
}

// A full rewrite: no filler but the ones reserved for the next change, laid out once.
void Layout_Rewrite(node& Root, int64u File_Size) {
    Fillers_Clear(Root);
    const size_t A_Pos = List_Pos(Root, CC4("AVI "));
    node& A = Root.Subs[A_Pos];
    const bool Followed = A_Pos + 1 < Root.Subs.size();
    constexpr int64u Reserve_Limit = 0xFFFFFFDF;
    if (A.Content_Size < Reserve_Limit) {
        Sizes_Update(Root);
        const int64u R = 0xFFFFFFDE - A.Content_Size;
        int64u Before, After = 0;
        if (R >= Riff_Junk_Reserve + 1) {
            Before = Riff_Junk_Reserve;
            // Room at the end of the list when anything follows it ("AVIX" lists).
            if (R >= Riff_Junk_Reserve + 9 && Followed)
                After = std::min(0xFFFEFFD6 - A.Content_Size, Riff_Junk_Reserve);
        } else {
            Before = R;
        }
        const size_t movi_Pos = List_Pos(A, CC4("movi"));
        if (movi_Pos != Riff_Subs_Pos_End)
            Filler_Insert(A, movi_Pos, Before);
        if (After)
            Filler_Insert(A, A.Subs.size(), After);
    }
    Layout(Root, File_Size, true);
}

void Check_AVI_Size(const node& Root) {
    if (Root.Subs[List_Pos(Root, CC4("AVI "))].Content_Size > Riff_AVI_Content_Max)
        throw Riff_Error::Refused(
            List_Pos(Root, CC4("AVIX")) == Riff_Subs_Pos_End
                ? "Creation of OpenDML from non-OpenDML file is not supported"
                : "Moving a frame from AVI chunk to AVIX chunk is not supported");
}

// The nodes of the chunks of the tree, by chunk.
void Nodes_Get(node& N, std::map<const Riff_Base*, node*>& Nodes) {
    if (N.Source)
        Nodes[N.Source] = &N;
    for (node& Sub : N.Subs)
        Nodes_Get(Sub, Nodes);
}

// The indexes against the layout of the plan: the map of old to new positions, each index whose
// entries change marked and its patched content made, in one pass over its entries, and the
// refusals of moves that indexes cannot follow. Run again on another layout, it starts over.
void Indexes_Plan(const Riff& Tree, Riff_Save_Plan& Plan) {
    const Riff_Base::global& G = *Tree.Global;
    Plan.Map.Build(Plan.Root);
    // Standard indexes hold absolute positions; without a super index leading to them they are
    // never read, and the "movi" lists of an "AVIX" file, which hold them, cannot move.
    if (G.Indexes.Super.empty() && G.Indexes.movi_Lists.size() > 1)
        for (const Riff_Base* List : G.Indexes.movi_Lists)
            if (Plan.Map.New_Get(List->Chunk.File_In_Position) != List->Chunk.File_In_Position)
                throw Riff_Error::Refused(
                    "OpenDML file without super index: moving its movi chunk is "
                    "not supported");
    std::map<const Riff_Base*, node*> Nodes;
    Nodes_Get(Plan.Root, Nodes);
    Plan.movi_Changed.clear();
    for (const Riff_Base* List : G.Indexes.movi_Lists) {
        const auto Found = Nodes.find(List);
        if (Found != Nodes.end() &&
            (Found->second->Content_Modified || Found->second->Size_Modified))
            Plan.movi_Changed.insert(List);
    }
    // The patches of an earlier layout are void; an index marked there and not here keeps its
    // entries as read.
    for (const auto& Entry : Nodes)
        if (Entry.second->Index != node::No_Index) {
            Entry.second->Index = node::No_Index;
            std::vector<int8u>().swap(Entry.second->Patched);
        }
    auto Mark = [&](const auto* Index, Riff_Plan_Node::index_t Kind) {
        const auto Found = Nodes.find(Index);
        node* N = Found != Nodes.end() ? Found->second : nullptr;
        if (Index->Patch(Plan, N ? &N->Patched : nullptr) && N) {
            N->Content_Modified = true;
            N->Index = Kind;
        }
    };
    if (G.Indexes.idx1)
        Mark(static_cast<const Riff_AVI__idx1*>(G.Indexes.idx1), Riff_Plan_Node::Legacy_Index);
    for (const Riff_Base* Index : G.Indexes.Super)
        Mark(static_cast<const Riff_AVI__hdrl_strl_indx*>(Index), Riff_Plan_Node::Super_Index);
    for (const Riff_Base* Index : G.Indexes.Standard)
        Mark(static_cast<const Riff_AVI__movi___ix*>(Index), Riff_Plan_Node::Standard_Index);
    Riff_Index_Damage_Refuse(Tree.Global->Indexes, Plan.Map, Plan.Root.Content_Size);

    // The super index entries that lead to a standard index, where the plan puts both.
    std::set<int64u> Standard;
    for (const Riff_Base* Index : G.Indexes.Standard)
        Standard.insert(Index->Chunk.File_In_Position);
    Plan.Targets.clear();
    for (const Riff_Base* Index : G.Indexes.Super) {
        const Riff_Base::chunk& C = Index->Chunk;
        const auto Found = Nodes.find(Index);
        if (!C.Content_Buffer || C.Content_Size < 24 || Found == Nodes.end())
            continue;
        const char* Bytes = reinterpret_cast<const char*>(C.Content_Buffer.get());
        const int64u Count =
            std::min<int64u>(LittleEndian2int32u(Bytes + 4), (C.Content_Size - 24) / 16);
        for (int64u Entry = 0; Entry < Count; Entry++) {
            const int64u Position = LittleEndian2int64u(Bytes + 24 + 16 * Entry);
            if (Standard.count(Position))
                Plan.Targets.push_back({Found->second->Out, Entry, Plan.Map.New_Get(Position)});
        }
    }
}

// The bytes a reading of the saved file loads: the contents held in memory, frame indexes apart
// from the others.
struct content_loaded {
    int64u Content = 0;
    int64u Index = 0;
};
void Content_Loaded_Add(const node& N, content_loaded& Loaded) {
    if (N.Has_Content)
        (Riff_IsFrameIndex(N.Name) ? Loaded.Index : Loaded.Content) += N.Content_Size;
    for (const node& Sub : N.Subs)
        Content_Loaded_Add(Sub, Loaded);
}

void Actions_Set(node& N) {
    if (!N.Source || (N.IsFiller && (N.Content_Modified || N.Size_Modified)))
        N.Action = Riff_Plan_Node::Filler;
    else if (N.In == Riff_Unknown)
        N.Action = Riff_Plan_Node::New;
    else if (N.In != N.Out)
        N.Action = Riff_Plan_Node::Moved;
    // A list whose sub-chunks changed is rewritten only when its header is.
    else if (N.Size_Modified || (N.Content_Modified && N.Subs.empty()))
        N.Action = Riff_Plan_Node::Rewritten;
    else
        N.Action = Riff_Plan_Node::Kept;
    for (node& Sub : N.Subs)
        Actions_Set(Sub);
}
} // namespace

Riff_Save_Plan Riff_Save_Plan::Make(const Riff& Tree) {
    Riff_Base::global& G = *Tree.Global;
    if (Tree.List_Pos_Get(CC4("AVI ")) == Riff_Subs_Pos_End)
        throw Riff_Error::Refused("Can not write a file without AVI list");
    Riff_Save_Plan Plan;
    Plan.Root = Mirror(Tree);
    Plan.Known_Damage = G.Indexes.Damage;

    // One in-place layout: possible when everything that cannot move keeps its place.
    bool InPlace = Layout(Plan.Root, G.File.Size, false);
    if (InPlace) {
        Check_AVI_Size(Plan.Root);
        // Before the count: an index whose entries change is written too. Its refusals come
        // first, whatever the count then decides.
        Indexes_Plan(Tree, Plan);
        // One pass of the writer over the layout, measuring instead of writing: the ranges an
        // in-place save overwrites, and whether data not in memory would have to move, which in
        // place cannot be done. Too much to write, or more than its journal can hold, is a full
        // rewrite too, with the fillers every rewrite reserves, so that the next change fits in
        // place again.
        Riff_Output Counted(Riff_Output::Plan, nullptr);
        write_context W;
        W.In_Size = G.File.Size;
        W.Progress = &G.Progress;
        const bool Held = Emit(Plan.Root, true, W, Counted) == Riff_Output::Done;
        int64u Bytes = 0;
        for (const auto& Range : Counted.Ranges)
            Bytes += Range.second - Range.first;
        const auto Extent = Journal_Extent(Counted.Ranges, G.File.Size, Plan.Root.Content_Size);
        InPlace =
            Held && Bytes < Riff_InPlace_Bytes_Max && Journal::Fits(Extent.first, Extent.second);
        if (InPlace)
            Plan.Ranges = std::move(Counted.Ranges);
    }
    if (!InPlace) {
        Layout_Rewrite(Plan.Root, G.File.Size);
        Check_AVI_Size(Plan.Root);
        Indexes_Plan(Tree, Plan);
    }

    // Grown metadata or the fillers a rewrite reserves must not make a file that cannot be read.
    content_loaded Loaded;
    Content_Loaded_Add(Plan.Root, Loaded);
    if (Loaded.Content > Riff_Content_Loaded_Max || Loaded.Index > Riff_Index_Loaded_Max)
        throw Riff_Error::Refused("The saved file would hold more metadata than can be read",
                                  Result::Then_Kept);

    Plan.InPlace = InPlace;
    Actions_Set(Plan.Root);
    return Plan;
}
