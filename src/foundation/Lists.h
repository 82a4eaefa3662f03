// Lists and tables of texts: the CSV reader and writer of the whole tool.
#pragma once

#include <map>
#include <vector>

#include "foundation/Text.h"

extern const Text EOL; // "\n"

class TextList : public std::vector<Text> {
public:
    TextList() = default;
    TextList(const TextList& other) = default;
    // Assignment copies the items only: the target keeps its own separator and quote.
    TextList& operator=(const TextList& other);

    void Separator_Set(size_t level, const Text& newSeparator);
    void Write(const Text& text);
    Text Read() const;
    Text& operator()(size_t position);

    Text separator = ";";
    Text quote = "\"";
};

class TextTable : public std::vector<TextList> {
public:
    void Separator_Set(size_t level, const Text& newSeparator);
    void Write(const Text& text);
    Text Read() const;
    void push_back(const Text& line);
    void push_back(const TextList& list);
    // Reads the row that starts at pos with the rules of Write and the line end lineEnd, and
    // moves pos past it. False when a byte falls in a cell beyond the first cellsMax: such a
    // row is read to its end but keeps only those cells, so that a hostile row costs no memory.
    bool Row_Read(const Text& text, size_t& pos, const Text& lineEnd, TextList& row,
                  size_t cellsMax = static_cast<size_t>(-1)) const;

    Text line_separator = EOL;
    Text column_separator = ";";
    Text quote = "\"";
};

class InfoMap : public std::multimap<Text, TextList> {
public:
    void Separator_Set(size_t level, const Text& newSeparator);
    void Write(const Text& text);
    const Text& Get(const Text& key, size_t position) const;

    Text line_separator = EOL;
    Text column_separator = ";";
};
