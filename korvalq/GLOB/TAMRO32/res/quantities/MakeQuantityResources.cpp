// Compiles the quantity table into raw-data resources:
//   MakeQuantityResources <table> <output folder>
// writes <id>.bin per unit and quantity, and data.xml with a <data> entry
// naming each file. Exit 1, with the line, for anything it cannot compile.
#include "platform/sys/Encoding.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Thrown by the field readers and by Compiler, caught in main: a failure from a table line is
// printed with the table's name and line number, one from Finish with its text alone.
struct Failure {
    std::string what;
};

// A quoted text, then its Windows-1252 bytes; it must survive the way back.
std::string QuotedText(std::istringstream& in)
{
    std::string text;
    in >> std::ws;
    // There is no escape, so a text cannot contain a quote itself; an empty pair of quotes is
    // accepted and gives an empty text.
    if (in.get() != '"' || !std::getline(in, text, '"'))
        throw Failure{"a quoted text is missing"};
    std::string bytes = sys::FromUtf8(text, sys::Codepage::Windows1252);
    if (sys::ToUtf8(bytes, sys::Codepage::Windows1252) != text)
        throw Failure{"\"" + text + "\" has characters outside Windows-1252"};
    return bytes;
}

std::string Word(std::istringstream& in)
{
    std::string w;
    if (!(in >> w))
        throw Failure{"a field is missing"};
    return w;
}

// Decimal only, and the whole word must be used up: "12x" stops at 2 of 3 characters and is
// refused. The upper bound is what Word16 can store.
unsigned Id(const std::string& w)
{
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(w, &used);
    } catch (...) {
        // Words are never empty, so 0 characters used fails the length test below and a word
        // without digits ends in the same message.
        used = 0;
    }
    if (used != w.size() || v > 0xFFFF)
        throw Failure{"\"" + w + "\" is no resource id"};
    return unsigned(v);
}

void Zero(std::string& out, const std::string& text)
{
    out += text;
    out += '\0';
}

// Low byte first: 0x1234 is stored as 34 12.
void Word16(std::string& out, unsigned v)
{
    out += char(v & 0xFF);
    out += char(v >> 8 & 0xFF);
}

class Compiler {
public:
    explicit Compiler(std::string folder) : m_folder(std::move(folder)) {}

    // A record starts with two zero-terminated texts. A unit adds two zero-terminated words; a
    // quantity adds a 16-bit count and that many 16-bit unit ids, so units 5 and 7 end it with 02
    // 00 05 00 07 00.
    void Line(const std::string& line)
    {
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind) || kind[0] == '#')
            return;
        unsigned id = Id(Word(in));
        // Units and quantities share one set of ids, because the id alone names the output file
        // and a second record would overwrite the first.
        if (!m_ids.insert(id).second)
            throw Failure{"resource " + std::to_string(id) + " is given twice"};
        std::string bytes;
        Zero(bytes, QuotedText(in));
        Zero(bytes, QuotedText(in));
        if (kind == "unit") {
            Zero(bytes, Word(in));
            Zero(bytes, Word(in));
            m_units.insert(id);
        } else if (kind == "quantity") {
            std::vector<unsigned> units;
            for (std::string w; in >> w;) {
                units.push_back(Id(w));
                // Only units from earlier lines are known here; an unknown one is noted and its id
                // still written.
                if (!m_units.count(units.back()))
                    m_missingUnits.insert(units.back());
            }
            Word16(bytes, unsigned(units.size()));
            for (unsigned u : units)
                Word16(bytes, u);
        } else {
            throw Failure{"\"" + kind + "\" is neither unit nor quantity"};
        }
        std::string rest;
        // The unit loop of a quantity has already read to the end of the line, so only a unit can
        // have text left.
        if (kind == "unit" && (in >> rest))
            throw Failure{"text after the offset"};
        Write(id, bytes);
    }

    // Units a quantity names that this table does not hold (a language
    // table may lean on the built-in units).
    const std::set<unsigned>& MissingUnits() const { return m_missingUnits; }

    // Entries come out in ascending id order, whatever the order of the table.
    void Finish()
    {
        std::ofstream xml(m_folder + "/data.xml", std::ios::binary);
        for (unsigned id : m_ids)
            xml << "  <data id=\"" << id << "\" type=\"RCDATA\" file=\"" << id << ".bin\"/>\n";
        if (!xml)
            throw Failure{"cannot write " + m_folder + "/data.xml"};
    }

private:
    void Write(unsigned id, const std::string& bytes)
    {
        std::string path = m_folder + "/" + std::to_string(id) + ".bin";
        // Binary mode keeps a 0x0A byte, such as the count 10, from becoming CR LF on Windows. The
        // folder must exist already; opening a file does not make it.
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            throw Failure{"cannot write " + path};
    }

    std::string m_folder;
    std::set<unsigned> m_ids;
    std::set<unsigned> m_units;
    std::set<unsigned> m_missingUnits;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: MakeQuantityResources <table> <output folder>\n";
        return 2;
    }
    std::ifstream table(argv[1]);
    if (!table) {
        std::cerr << argv[1] << ": cannot read\n";
        return 1;
    }
    Compiler compiler(argv[2]);
    std::string line;
    for (int number = 1; std::getline(table, line); ++number) {
        try {
            compiler.Line(line);
        } catch (const Failure& f) {
            std::cerr << argv[1] << ":" << number << ": " << f.what << "\n";
            // The first bad line ends the run: records written before it stay in the folder, but
            // data.xml is not written.
            return 1;
        }
    }
    try {
        compiler.Finish();
    } catch (const Failure& f) {
        std::cerr << f.what << "\n";
        return 1;
    }
    return 0;
}
