#include "foundation/Lists.h"

const Text EOL = "\n";

namespace {
const Text EmptyText;

// Every doubled quote stands for one quote byte.
void Undouble(Text& item, const Text& quote) {
    if (quote.empty())
        return;
    const Text twice = quote + quote;
    item.FindAndReplace(twice, quote, 0, TextFlags::ReplaceAll);
}

bool AtPosition(const Text& text, size_t pos, const Text& what) {
    return !what.empty() && text.compare(pos, what.size(), what) == 0;
}
} // namespace

TextList& TextList::operator=(const TextList& other) {
    if (this != &other)
        std::vector<Text>::operator=(other);
    return *this;
}

void TextList::Separator_Set(size_t level, const Text& newSeparator) {
    if (level == 0)
        separator = newSeparator;
}

Text& TextList::operator()(size_t position) {
    if (position >= size())
        resize(position + 1);
    return (*this)[position];
}

Text TextList::Read() const {
    Text result;
    for (size_t i = 0; i < size(); i++) {
        if (i)
            result += separator;
        const Text& item = (*this)[i];
        const bool needsQuote = (!separator.empty() && item.find(separator) != Text::npos) ||
                                (!quote.empty() && item.find(quote) != Text::npos) ||
                                item.find('\r') != Text::npos || item.find('\n') != Text::npos;
        if (!needsQuote) {
            result += item;
            continue;
        }
        Text escaped = item;
        escaped.FindAndReplace(quote, quote + quote, 0, TextFlags::ReplaceAll);
        result += quote;
        result += escaped;
        result += quote;
    }
    return result;
}

void TextList::Write(const Text& text) {
    clear();
    const char q = quote.empty() ? '"' : quote[0];
    size_t pos = 0;
    while (pos < text.size()) {
        Text item;
        if (text[pos] == q) {
            size_t scan = pos + 1;
            size_t closing = Text::npos;
            while (scan < text.size()) {
                if (text[scan] == q) {
                    if (scan + 1 < text.size() && text[scan + 1] == q) {
                        scan += 2; // a doubled quote inside the item
                        continue;
                    }
                    closing = scan;
                    break;
                }
                scan++;
            }
            if (closing == Text::npos) {
                item = text.substr(pos + 1);
                pos = text.size();
            } else {
                item = text.substr(pos + 1, closing - pos - 1);
                // The byte after the closing quote (normally the separator) is passed over.
                pos = closing + 2;
            }
        } else {
            const size_t next = separator.empty() ? Text::npos : text.find(separator, pos);
            if (next == Text::npos) {
                item = text.substr(pos);
                pos = text.size();
            } else {
                item = text.substr(pos, next - pos);
                pos = next + separator.size();
            }
        }
        Undouble(item, quote);
        push_back(item);
    }
}

void TextTable::Separator_Set(size_t level, const Text& newSeparator) {
    if (level == 0)
        line_separator = newSeparator;
    else if (level == 1) {
        column_separator = newSeparator;
        for (TextList& row : *this)
            row.separator = newSeparator;
    }
}

Text TextTable::Read() const {
    Text result;
    for (size_t i = 0; i < size(); i++) {
        if (i)
            result += line_separator;
        result += (*this)[i].Read();
    }
    return result;
}

void TextTable::push_back(const Text& line) {
    TextList row;
    row.separator = column_separator;
    row.quote = quote;
    row.Write(line);
    std::vector<TextList>::push_back(row);
}

void TextTable::push_back(const TextList& list) {
    std::vector<TextList>::push_back(list);
    back().separator = column_separator;
    back().quote = quote;
}

bool TextTable::Row_Read(const Text& text, size_t& pos, const Text& lineEnd, TextList& row,
                         size_t cellsMax) const {
    row.clear();
    row.separator = column_separator;
    row.quote = quote;
    size_t cell = 0;
    bool inQuote = false, fits = true;
    bool cellStart = true; // nothing of the current cell read yet
    while (pos < text.size()) {
        // A quote that starts a cell opens a quoted cell, in which a doubled quote is one quote:
        // "" followed by the end of the cell is empty, as spreadsheets write an empty cell, and a
        // value that starts with a quote reads back as the writer wrote it ("""" is one quote).
        if (cellStart && !inQuote && AtPosition(text, pos, quote)) {
            cellStart = false;
            const size_t after = pos + quote.size();
            const size_t end = after + quote.size();
            if (AtPosition(text, after, quote) &&
                (end == text.size() || AtPosition(text, end, lineEnd) ||
                 AtPosition(text, end, column_separator))) {
                pos = end;
                continue;
            }
            inQuote = true;
            pos = after;
            continue;
        }
        cellStart = false;
        if (AtPosition(text, pos, quote)) {
            if (AtPosition(text, pos + quote.size(), quote)) {
                pos += quote.size(); // the second quote of the pair is an ordinary byte
            } else {
                inQuote = !inQuote;
                pos += quote.size();
                continue;
            }
        } else if (!inQuote && AtPosition(text, pos, lineEnd)) {
            pos += lineEnd.size();
            break;
        } else if (!inQuote && AtPosition(text, pos, column_separator)) {
            cell++;
            pos += column_separator.size();
            cellStart = true;
            continue;
        }
        if (cell < cellsMax)
            row(cell) += text[pos];
        else
            fits = false;
        pos++;
    }
    return fits;
}

void TextTable::Write(const Text& text) {
    clear();
    if (text.empty())
        return;

    Text lineEnd = line_separator;
    if (line_separator == EOL) {
        const size_t first = text.find_first_of("\r\n");
        if (first == Text::npos || text[first] == '\n')
            lineEnd = "\n";
        else if (first + 1 < text.size() && text[first + 1] == '\n')
            lineEnd = "\r\n";
        else
            lineEnd = "\r";
    }

    // A row exists once a cell of it or of a later row has a byte: rows without cells are
    // counted and added only when such a row follows, so that trailing line ends add none.
    size_t cellless = 0;
    size_t pos = 0;
    TextList row;
    while (pos < text.size()) {
        Row_Read(text, pos, lineEnd, row);
        if (row.empty()) {
            cellless++;
            continue;
        }
        TextList empty;
        empty.separator = column_separator;
        empty.quote = quote;
        for (; cellless; cellless--)
            std::vector<TextList>::push_back(empty);
        std::vector<TextList>::push_back(std::move(row));
    }
}

void InfoMap::Separator_Set(size_t level, const Text& newSeparator) {
    if (level == 0)
        line_separator = newSeparator;
    else if (level == 1)
        column_separator = newSeparator;
}

void InfoMap::Write(const Text& text) {
    clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == Text::npos)
            end = text.size();
        const Text line = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t semicolon = line.find(';');
        if (semicolon == Text::npos)
            continue;
        TextList value;
        value.Write(line);
        // multimap keeps equal keys in insertion order
        emplace(Text(line.substr(0, semicolon)), value);
    }
}

const Text& InfoMap::Get(const Text& key, size_t position) const {
    const auto found = lower_bound(key); // the first one inserted under this key
    if (found == end() || found->first != key || position >= found->second.size())
        return EmptyText;
    return found->second[position];
}
