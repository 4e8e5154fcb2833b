#include "ofShaderText.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Larger files are not shader text; refuse rather than read them.
constexpr std::uintmax_t maxFileSize = 16u * 1024u * 1024u;
// Include directives one expansion may follow; far more than any program
// needs, few enough that files including each other many times over (which
// never loops) cannot make us read files without end.
constexpr int maxIncludes = 1024;
// Tokens one #if may expand to: a condition built of macros that double at
// every level would otherwise take the memory and time the driver's own
// preprocessor is refused for. Past it the condition is the driver's to
// decide.
constexpr int maxConditionTokens = 10000;
// The UTF-8 mark some editors put at the start of a file. It is dropped from each text, since in
// the middle of the merged output it would be a stray character.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Text files only: a folder, a device, a FIFO, a binary file (NUL bytes) or
// an oversized file reads as nothing. What is opened is what was looked at:
// a regular file before the open, the same file after it.
std::optional<std::string> readTextFile(const fs::path& path) {
    struct stat before {};
    // Looked at before opening because merely opening a FIFO can block and opening a device can
    // have effects of its own.
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
        static_cast<std::uintmax_t>(before.st_size) > maxFileSize) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the stat, and
    // O_NOCTTY keeps a terminal from becoming the process's controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat opened {};
    std::string contents;
    // Equal device and inode numbers show that the path still led to the file examined above.
    bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == before.st_dev &&
              opened.st_ino == before.st_ino;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; try again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        contents.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, since the file may have grown after its size was taken.
        ok = contents.size() <= maxFileSize;
    }
    ::close(fd);
    if (!ok || contents.find('\0') != std::string::npos) return std::nullopt;
    return contents;
}

// `#pragma include "name"` or `#pragma include <name>`; the name, or nothing
// when the line is not an include directive.
std::optional<std::string> includeTarget(const std::string& line) {
    std::istringstream words(line);
    std::string hash, pragma;
    words >> hash;
    if (hash == "#") {
        words >> pragma;
    } else if (hash == "#pragma") {
        pragma = "pragma";
    } else {
        return std::nullopt;
    }
    if (pragma != "pragma") return std::nullopt;
    std::string keyword;
    words >> keyword;
    if (keyword != "include") return std::nullopt;
    std::string rest;
    std::getline(words, rest);
    rest = trim(rest);
    if (rest.size() < 2) return std::string();
    // The closing mark follows from the opening one: "a.glsl" and <a.glsl> both give a.glsl. Any
    // other first character leaves no mark to search for.
    const char close = rest.front() == '"' ? '"' : rest.front() == '<' ? '>' : '\0';
    const auto end = close ? rest.find(close, 1) : std::string::npos;
    if (end == std::string::npos) return std::string();
    return rest.substr(1, end - 1);
}

// One name per file: symbolic links and ".." are resolved, so a file reached by two routes
// compares equal in the loop check. Parts of the path that don't exist are allowed; on an error
// the path is only tidied as text.
fs::path identity(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

// Compares whole path components, so /data/shaders2 is not inside /data/shaders although the text
// begins the same. Both paths have to come from identity(), or a ".." could lead out unnoticed.
bool inside(const fs::path& file, const fs::path& root) {
    const auto [end, at] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    return end == root.end();
}

bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A preprocessor condition's value from the text alone, or nothing when it
// is the driver's to decide (GL_ names, function-like macros, what the text
// defined only maybe) or is not a condition that can be read.
class Condition {
public:
    // Undefined is stored rather than the entry erased, so that after "#undef GL_X" defined() can
    // answer false; without an entry, a GL_ name is left to the driver. Unknown marks a name set
    // or removed in a block that may be off.
    enum class Kind {
        Object,
        Function,
        Undefined,
        Unknown
    };
    struct Macro {
        Kind kind = Kind::Object;
        std::string body;
    };
    using Macros = std::map<std::string, Macro, std::less<>>;

    // Keeps a reference to the table, which has to outlive this object.
    Condition(const Macros& table, int glslVersion) : macros(table), version(glslVersion) {}

    // Splits the text into tokens, replaces macros, then parses by recursive descent over
    // expanded. The token list and the spent count carry over between calls, so an object serves
    // for one evaluation.
    std::optional<long long> evaluate(std::string_view text) {
        std::vector<std::string> tokens;
        std::set<std::string, std::less<>> expanding;
        if (!tokenize(text, tokens) || !expand(tokens, expanded, expanding)) return std::nullopt;
        at = 0;
        const auto value = ternary();
        // Leftover tokens, as in "1 2", mean that this was no complete expression.
        if (!value || at != expanded.size()) return std::nullopt;
        return value;
    }

    // Whether name is a macro for the driver: nothing when only the driver
    // knows (its own GL_ names, or the text defined it only maybe).
    std::optional<bool> defined(std::string_view name) const {
        const auto found = macros.find(name);
        if (found == macros.end()) {
            if (name == "__VERSION__" || name == "__LINE__" || name == "__FILE__") return true;
            // rfind() with position 0 tests for a prefix.
            if (name.rfind("GL_", 0) == 0 || name.rfind("__", 0) == 0) return std::nullopt;
            return false;
        }
        switch (found->second.kind) {
        case Kind::Undefined: return false;
        case Kind::Unknown: return std::nullopt;
        default: return true;
        }
    }

private:
    // Turns away characters that a condition can't contain: "1.5" fails at the dot and a single
    // "=" is refused, which leaves the condition undecided.
    static bool tokenize(std::string_view text, std::vector<std::string>& out) {
        static const char* const pairs[] = {"||", "&&", "==", "!=", "<=", ">=", "<<", ">>"};
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            if (identifierStart(c) || std::isdigit(static_cast<unsigned char>(c))) {
                while (end < text.size() && identifierChar(text[end])) ++end;
            } else if (std::any_of(std::begin(pairs), std::end(pairs),
                                   [&](const char* p) { return text.substr(i, 2) == p; })) {
                // Two-character operators are tried before single ones, or ">=" would be read as
                // ">" followed by an invalid "=".
                end = i + 2;
            } else if (std::string_view("+-*/%<>&|^!~()?:").find(c) == std::string_view::npos) {
                return false;
            }
            out.emplace_back(text.substr(i, end - i));
            if (out.size() > static_cast<std::size_t>(maxConditionTokens)) return false;
            i = end;
        }
        return true;
    }

    // Appends tokens to out with macros replaced, recursing into their bodies. With A as "(B+1)"
    // and B as "2", "A > 2" becomes ( 2 + 1 ) > 2. The expanding set holds the macros whose bodies
    // are being worked on.
    bool expand(const std::vector<std::string>& tokens, std::vector<std::string>& out,
                std::set<std::string, std::less<>>& expanding) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // Counts through all nesting levels, so macros that double at each level run into the
            // limit instead of growing exponentially. The example above spends 3 + 5 + 1 = 9.
            if (++spent > maxConditionTokens) return false;
            const std::string& t = tokens[i];
            if (!identifierStart(t[0])) {
                out.push_back(t);
                continue;
            }
            // Handled before macro lookup, because the operand of defined is a name to ask about,
            // not one to replace.
            if (t == "defined") {
                const bool parens = i + 1 < tokens.size() && tokens[i + 1] == "(";
                const std::size_t nameAt = i + (parens ? 2 : 1);
                if (nameAt >= tokens.size() || !identifierStart(tokens[nameAt][0])) return false;
                if (parens && (nameAt + 1 >= tokens.size() || tokens[nameAt + 1] != ")")) return false;
                const auto is = defined(tokens[nameAt]);
                if (!is) return false;
                out.push_back(*is ? "1" : "0");
                // Stops on the last token used; the loop's own increment then moves past it.
                i = nameAt + (parens ? 1 : 0);
                continue;
            }
            if (t == "__VERSION__") {
                out.push_back(std::to_string(version));
                continue;
            }
            const auto found = macros.find(t);
            if (found == macros.end() || found->second.kind == Kind::Undefined) {
                if (!defined(t).has_value()) return false;
                out.push_back("0");  // as the driver takes a name that is no macro
                continue;
            }
            // A macro met inside its own expansion, such as A defined as "A + 1", is left
            // undecided, as are function-like and uncertain ones.
            if (found->second.kind != Kind::Object || expanding.count(t)) return false;
            std::vector<std::string> body;
            if (!tokenize(found->second.body, body)) return false;
            expanding.insert(t);
            const bool ok = expand(body, out, expanding);
            // Removed again so that the macro may appear a second time side by side, as in "B +
            // B"; only nesting is refused.
            expanding.erase(t);
            if (!ok) return false;
        }
        return true;
    }

    // Number literals as the preprocessor reads them: decimal, 0x..., 0...
    // octal, an unsigned suffix allowed.
    static std::optional<long long> number(const std::string& t) {
        std::string digits = t;
        if (!digits.empty() && (digits.back() == 'u' || digits.back() == 'U')) digits.pop_back();
        if (digits.empty()) return std::nullopt;
        int base = 10;
        std::size_t from = 0;
        // Needs a digit after the x. A bare "0x" falls to the octal case, where x is no digit, and
        // is refused.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
            base = 16;
            from = 2;
        } else if (digits.size() > 1 && digits[0] == '0') {
            base = 8;
            from = 1;
        }
        unsigned long long value = 0;
        for (std::size_t i = from; i < digits.size(); ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(digits[i])));
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                      : 99;
            // The 99 given to non-digits is beyond any base here, and "09" fails because 9 is no
            // octal digit. The limit of 2^59 - 1 before multiplying keeps the result at or below
            // 2^63 - 1 even in base 16, so the cast to signed loses nothing.
            if (d >= base || value > (~0ull >> 5)) return std::nullopt;
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        }
        return static_cast<long long>(value);
    }

    // Consumes the next token if it is op and otherwise leaves the position alone, so the parser
    // can try one operator after another.
    bool take(const char* op) {
        if (at < expanded.size() && expanded[at] == op) {
            ++at;
            return true;
        }
        return false;
    }

    // Both branches are parsed whichever is chosen, since the position has to get past them. A
    // branch without a value, such as 1/0, therefore leaves the whole expression undecided.
    std::optional<long long> ternary() {
        const auto condition = binary(0);
        if (!condition || !take("?")) return condition;
        const auto yes = ternary();
        if (!yes || !take(":")) return std::nullopt;
        const auto no = ternary();
        if (!no) return std::nullopt;
        return *condition ? yes : no;
    }

    // Binary operators by level, loosest first.
    std::optional<long long> binary(int level) {
        static const std::vector<std::vector<const char*>> levels = {
            {"||"},       {"&&"},     {"|"},          {"^"}, {"&"}, {"==", "!="}, {"<", ">", "<=", ">="},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
        // Past the tightest level there are no binary operators left, just a signed, negated,
        // bracketed or plain number.
        if (level == static_cast<int>(levels.size())) return unary();
        auto left = binary(level + 1);
        // The loop makes operators of one level group from the left: 8 - 3 - 2 goes 8, 5, 3.
        // Recursing on the right at the same level would give 7.
        for (;;) {
            if (!left) return std::nullopt;
            const char* op = nullptr;
            for (const char* candidate : levels[static_cast<std::size_t>(level)]) {
                if (!op && take(candidate)) op = candidate;
            }
            if (!op) return left;
            const auto right = binary(level + 1);
            if (!right) return std::nullopt;
            left = apply(op, *left, *right);
        }
    }

    // Arithmetic runs on unsigned copies because signed overflow is undefined in C++ while
    // unsigned wraps. Both operands have been evaluated by now, so && and || don't spare a right
    // side that has no value.
    static std::optional<long long> apply(std::string_view op, long long a, long long b) {
        const auto ua = static_cast<unsigned long long>(a);
        const auto ub = static_cast<unsigned long long>(b);
        if (op == "||") return (a || b) ? 1 : 0;
        if (op == "&&") return (a && b) ? 1 : 0;
        if (op == "|") return static_cast<long long>(ua | ub);
        if (op == "^") return static_cast<long long>(ua ^ ub);
        if (op == "&") return static_cast<long long>(ua & ub);
        if (op == "==") return a == b ? 1 : 0;
        if (op == "!=") return a != b ? 1 : 0;
        if (op == "<") return a < b ? 1 : 0;
        if (op == ">") return a > b ? 1 : 0;
        if (op == "<=") return a <= b ? 1 : 0;
        if (op == ">=") return a >= b ? 1 : 0;
        if (op == "<<" || op == ">>") {
            // Counts beyond this range are left to the driver; a shift by a negative count or by
            // 64 and more would be undefined here.
            if (b < 0 || b > 62) return std::nullopt;
            return op == "<<" ? static_cast<long long>(ua << b) : a >> b;
        }
        if (op == "+") return static_cast<long long>(ua + ub);
        if (op == "-") return static_cast<long long>(ua - ub);
        if (op == "*") return static_cast<long long>(ua * ub);
        // Division by zero and the one quotient too large for the type are both undefined, for /
        // as well as %.
        if (b == 0 || (a == INT64_MIN && b == -1)) return std::nullopt;
        return op == "/" ? a / b : a % b;
    }

    std::optional<long long> unary() {
        // Brackets and signs nest through this function, so the count bounds how deep the
        // recursion can go.
        if (++depth > maxConditionTokens) return std::nullopt;
        std::optional<long long> value;
        if (take("!")) {
            value = unary();
            if (value) value = *value ? 0 : 1;
        } else if (take("~")) {
            value = unary();
            if (value) value = static_cast<long long>(~static_cast<unsigned long long>(*value));
        } else if (take("-")) {
            value = unary();
            if (value) value = static_cast<long long>(0ull - static_cast<unsigned long long>(*value));
        } else if (take("+")) {
            value = unary();
        } else if (take("(")) {
            value = ternary();
            // The missing bracket voids the value, and evaluate() then reports nothing.
            if (!take(")")) value.reset();
        } else if (at < expanded.size() && std::isdigit(static_cast<unsigned char>(expanded[at][0]))) {
            value = number(expanded[at++]);
        }
        --depth;
        return value;
    }

    const Macros& macros;
    int version;
    std::vector<std::string> expanded;
    std::size_t at = 0;
    int spent = 0;
    int depth = 0;
};

// Where expansion may reach and what it records; the defaults follow any
// include and record nothing.
struct Expansion {
    fs::path root;  // canonical; empty: anywhere
    ofShaderSourceMap* map = nullptr;
};

// Expands a text and what it includes into one, following the
// preprocessor's view of it as the driver will have it: which lines are
// comments, which blocks are on, and how it numbers the lines.
class Expander {
public:
    // openFiles starts the include chain: the file's own identity when a file is expanded, nothing
    // when the text came from memory.
    Expander(Expansion where, std::vector<fs::path> openFiles) : place(std::move(where)), chain(std::move(openFiles)) {}

    bool expand(std::string_view text, const fs::path& directory, int source, const std::string& shownName,
                std::string& error);
    std::string out;

private:
    enum class On {
        Yes,
        No,
        Maybe
    };
    // One entry for each #if still open. The taken flags remember earlier branches, which decide
    // what a later #elif or #else can be.
    struct Block {
        On state = On::Yes;
        bool taken = false;       // an earlier branch is surely on
        bool maybeTaken = false;  // an earlier branch may be on
        bool outerOff = false;    // the enclosing block is off
        std::string where;        // "file:line" of its #if
    };

    // The line's code, comments blanked, and whether it is a directive.
    struct Scan {
        // As long as the line itself, since comments are replaced by spaces character for
        // character.
        std::string code;
        bool directive = false;
        bool opensComment = false;  // it ends inside a comment it opened
    };
    Scan scan(std::string_view line);
    On region() const;
    void condition(const std::string& name, const std::string& rest, const std::string& where);
    void define(const std::string& rest, bool surely);
    void record(int source, int line);
    bool include(const std::string& name, const fs::path& directory, int source, int lineNumber, std::string& error);

    Expansion place;
    // Identities of the files being expanded, outermost first; serves the loop check and the error
    // messages.
    std::vector<fs::path> chain;
    // Counts for the whole expansion and not per file.
    int includesLeft = maxIncludes;
    bool inComment = false;
    bool lineStart = true;
    std::vector<Block> blocks;
    Condition::Macros macros;
    // GLSL takes a text without #version as 1.10.
    int version = 110;
    bool es = false;
    bool sawVersion = false;
    // The source and line number the driver will give to the next output line. Included text is
    // spliced in without #line directives, so the numbers run on through it unless the text itself
    // has a #line.
    int driverSource = 0;
    int driverLine = 1;
};

// Goes through the line with two states, inside a comment or inside quotes. It has to see the
// lines in order and without gaps, because inComment and lineStart carry over.
Expander::Scan Expander::scan(std::string_view line) {
    Scan s;
    s.code.reserve(line.size());
    // A line begun outside a comment is a new line for the preprocessor;
    // one that continues a comment goes on from where the comment began.
    if (!inComment) lineStart = true;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (inComment) {
            if (c == '*' && next == '/') {
                inComment = false;
                s.code += "  ";
                ++i;
            } else {
                s.code += ' ';
            }
            continue;
        }
        // Within an include's name, comment marks are plain characters, so "lib//noise.glsl" stays
        // whole.
        if (quoted) {
            s.code += c;
            quoted = c != '"';
            continue;
        }
        if (c == '/' && next == '*') {
            inComment = true;
            s.opensComment = true;
            s.code += "  ";
            ++i;
            continue;
        }
        if (c == '/' && next == '/') {
            s.code.append(line.size() - i, ' ');
            break;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) {
            // A # counts only as the first thing on the line that is neither blank nor comment.
            if (lineStart && c == '#') s.directive = true;
            lineStart = false;
        }
        // Only an include's name is quoted; GLSL itself has no strings.
        quoted = s.directive && c == '"';
        s.code += c;
    }
    // A comment opened and closed on the same line doesn't count.
    s.opensComment = s.opensComment && inComment;
    return s;
}

// One block that is surely off switches off everything within it, whatever the others say;
// otherwise one uncertain block makes the place uncertain.
Expander::On Expander::region() const {
    On on = On::Yes;
    for (const Block& b : blocks) {
        if (b.state == On::No) return On::No;
        if (b.state == On::Maybe) on = On::Maybe;
    }
    return on;
}

// Updates the block stack for one conditional directive. Branch conditions are evaluated with the
// macros known at this point of the text, so directives must arrive in order.
void Expander::condition(const std::string& name, const std::string& rest, const std::string& where) {
    Condition test(macros, version);
    auto decide = [&]() -> On {
        std::optional<bool> on;
        if (name == "ifdef" || name == "ifndef") {
            std::istringstream words(rest);
            std::string macro;
            words >> macro;
            on = test.defined(macro);
            if (on && name == "ifndef") on = !*on;
        } else if (const auto value = test.evaluate(rest)) {
            on = *value != 0;
        }
        return on ? (*on ? On::Yes : On::No) : On::Maybe;
    };
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        Block b;
        b.where = where;
        // Taken before the new block is pushed, so it describes the surroundings alone.
        b.outerOff = region() == On::No;
        // Inside an off block the condition isn't evaluated, as the preprocessor skips it too.
        b.state = b.outerOff ? On::No : decide();
        b.taken = b.state == On::Yes;
        b.maybeTaken = b.state == On::Maybe;
        blocks.push_back(b);
        return;
    }
    if (blocks.empty()) return;  // the driver says what is wrong with it
    Block& b = blocks.back();
    if (name == "endif") {
        blocks.pop_back();
        return;
    }
    // Once a branch is surely on, or the surroundings are off, later branches are off without
    // looking at their conditions.
    if (b.outerOff || b.taken) {
        b.state = On::No;
        return;
    }
    const On branch = name == "else" ? On::Yes : decide();
    // A branch that would be on is merely possible if an earlier one might have been. "#if GL_X"
    // with an unknown GL_X gives Maybe, and its #else gives Maybe too, so the includes of both are
    // read; after "#if 0" the #else is a plain Yes.
    b.state = (branch == On::Yes && b.maybeTaken) ? On::Maybe : branch;
    b.where = where;
    b.taken = b.state == On::Yes;
    b.maybeTaken = b.maybeTaken || b.state == On::Maybe;
}

void Expander::define(const std::string& rest, bool surely) {
    std::size_t end = 0;
    while (end < rest.size() && identifierChar(rest[end])) ++end;
    if (end == 0) return;
    const std::string name = rest.substr(0, end);
    // Overwrites what was known before: if the block turns out on, the new body counts, and if
    // off, the old one.
    if (!surely) {
        macros[name] = {Condition::Kind::Unknown, ""};
    } else if (end < rest.size() && rest[end] == '(') {
        // The bracket must touch the name. "A(x)" defines a function-like macro, while "A (x)"
        // defines a plain one whose body is "(x)".
        macros[name] = {Condition::Kind::Function, ""};
    } else {
        macros[name] = {Condition::Kind::Object, rest.substr(end)};
    }
}

// To be called once per output line and in output order, because the driver's line count advances
// here even without a map.
void Expander::record(int source, int line) {
    if (place.map) place.map->lines.push_back({source, line, driverSource, driverLine});
    ++driverLine;
}

// Resolves, checks and reads one include, then expands it in place. The limit, the root and the
// loop are checked before the file is opened.
bool Expander::include(const std::string& name, const fs::path& directory, int source, int lineNumber,
                       std::string& error) {
    if (--includesLeft < 0) {
        error = "more than " + std::to_string(maxIncludes) + " include directives";
        return false;
    }
    // An absolute name replaces the directory, by the rules of path's / operator. Without a
    // directory the name is relative to the working directory.
    const fs::path file = directory.empty() ? fs::path(name) : directory / name;
    const fs::path id = identity(file);
    if (!place.root.empty() && !inside(id, place.root)) {
        error = "include \"" + name + "\" is outside the folder " + place.root.string();
        return false;
    }
    const fs::path shown = place.root.empty() ? id : id.lexically_relative(place.root);
    // Listed before the file is read, so one that can't be loaded is on the list as well.
    if (place.map) place.map->files.push_back(shown.string());
    for (const auto& open : chain) {
        if (open == id) {
            std::string loop;
            // Gives for instance "include loop: a.glsl -> b.glsl -> a.glsl".
            for (const auto& step : chain) loop += step.filename().string() + " -> ";
            error = "include loop: " + loop + id.filename().string();
            return false;
        }
    }
    const auto text = readTextFile(file);
    if (!text) {
        error = "couldn't load include \"" + file.string() + "\"" +
                (chain.empty() ? std::string() : " (included from \"" + chain.back().string() + "\")");
        return false;
    }
    int inner = 0;
    if (place.map) {
        // The index the new entry is about to get, which the included lines carry as their source;
        // without a map it stays 0 and goes unused.
        inner = static_cast<int>(place.map->sources.size());
        place.map->sources.push_back({shown.string(), source, lineNumber});
    }
    chain.push_back(id);
    // Passing the file's own folder makes its includes resolve beside it and not beside the file
    // that included it.
    const bool ok = expand(*text, file.parent_path(), inner, shown.filename().string(), error);
    chain.pop_back();
    return ok;
}

// Appends the text to out line by line, with includes expanded. Ordinary lines are copied as
// written, directives included, so the driver's preprocessor still does its own work; the tracking
// here just decides which includes to read and how lines are numbered.
bool Expander::expand(std::string_view text, const fs::path& directory, int source, const std::string& shownName,
                      std::string& error) {
    if (text.substr(0, byteOrderMark.size()) == byteOrderMark) text.remove_prefix(byteOrderMark.size());
    const bool endsWithNewline = !text.empty() && text.back() == '\n';
    bool first = true;
    int lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t newline = text.find('\n', at);
        const std::string_view line =
            text.substr(at, newline == std::string_view::npos ? text.size() - at : newline - at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        ++lineNumber;
        // The break goes before a line and not after it, so that included text begins exactly
        // where its directive stood.
        if (!first) out += '\n';
        first = false;

        // Runs for lines in off blocks as well, because a comment there can swallow the #endif.
        const Scan s = scan(line);
        std::string name, rest;
        if (s.directive) {
            const std::size_t hash = s.code.find('#');
            std::size_t from = s.code.find_first_not_of(" \t", hash + 1);
            std::size_t end = from;
            while (end < s.code.size() && identifierChar(s.code[end])) ++end;
            if (from != std::string::npos) {
                name = s.code.substr(from, end - from);
                rest = trim(s.code.substr(end));
            }
        }
        const std::string where = shownName + ":" + std::to_string(lineNumber);
        if (name == "if" || name == "ifdef" || name == "ifndef" || name == "elif" || name == "else" ||
            name == "endif") {
            // Done before region() is asked, so what follows on this line is judged by the blocks
            // as the directive leaves them.
            condition(name, rest, where);
        }
        const On on = region();
        std::optional<int> nextDriverLine;
        // In a block that may be off, the name is marked Unknown rather than given a body.
        if (on != On::No && (name == "define" || name == "undef")) {
            if (name == "define") {
                define(rest, on == On::Yes);
            } else if (!rest.empty()) {
                std::size_t end = 0;
                while (end < rest.size() && identifierChar(rest[end])) ++end;
                macros[rest.substr(0, end)] = {on == On::Yes ? Condition::Kind::Undefined : Condition::Kind::Unknown,
                                               ""};
            }
        } else if (on != On::No && name == "version" && !sawVersion) {
            sawVersion = true;
            std::istringstream words(rest);
            words >> version;
            std::string profile;
            words >> profile;
            es = profile == "es" || version == 100;
        } else if (on != On::No && name == "line") {
            // From GLSL 3.30 (and in ES) the line after "#line N" is N; before,
            // N + 1.
            std::istringstream words(rest);
            long long n = -1, s2 = -1;
            words >> n;
            // The bound leaves room to count on from the number without overflowing an int.
            if (words >> s2 && s2 >= 0 && s2 < (1 << 30)) driverSource = static_cast<int>(s2);
            if (n >= 0 && n < (1 << 30)) nextDriverLine = static_cast<int>(n) + ((version >= 330 || es) ? 0 : 1);
        }
        // An include in a block that is surely off isn't read, so its file need not exist; the
        // directive passes through as text.
        const auto target = on != On::No && s.directive ? includeTarget(s.code) : std::nullopt;
        if (!target) {
            out += line;
            record(source, lineNumber);
            // Applied after record(), because the #line directive itself still has a number from
            // the old count.
            if (nextDriverLine) driverLine = *nextDriverLine;
            continue;
        }
        if (target->empty()) {
            error = "malformed include directive: " + trim(std::string(line));
            return false;
        }
        const std::size_t before = out.size();
        if (!include(*target, directory, source, lineNumber, error)) {
            if (on == On::Maybe) {
                error += " (in the block at " + blocks.back().where +
                         ", which is on or off as the driver decides: the includes there are read either way)";
            }
            return false;
        }
        // The included text's lines are on record; the line that held the
        // directive goes on where the included text stops (or stays empty),
        // and opens the comment the directive's line opened.
        if (out.size() == before || out.back() == '\n') record(source, lineNumber);
        // The directive's line isn't copied, so the start of its comment would be lost and the
        // comment's following lines would reach the driver as code.
        if (s.opensComment) out += "/*";
        // Checked after each include, since small files included many times can add up to far more
        // than any of them.
        if (out.size() > maxFileSize) {
            error = "text with its includes expanded is larger than " + std::to_string(maxFileSize >> 20) + " MB";
            return false;
        }
    }
    if (endsWithNewline) out += '\n';
    return true;
}

}  // namespace

// Turns a position from the driver's log back into a file and line. An exact match on source and
// line wins; failing that, the first entry with the same line number; null when no line has it.
const ofShaderSourceMap::Line* ofShaderSourceMap::find(int source, int line) const {
    // Some drivers give every line source 0 whatever #line said.
    const Line* sameLine = nullptr;
    for (const Line& l : lines) {
        if (l.driverLine != line) continue;
        if (l.driverSource == source) return &l;
        if (!sameLine) sameLine = &l;
    }
    return sameLine;
}

std::optional<std::string> ofLoadShaderText(const std::string& filename, bool& readable, std::string& error,
                                            const std::string& confineTo, ofShaderSourceMap* map) {
    const fs::path path(filename);
    Expansion where;
    // Made absolute and canonical so that it can be compared component by component with the
    // files' identities.
    if (!confineTo.empty()) where.root = identity(fs::absolute(confineTo));
    if (map) {
        // Entry 0 is the file itself; -1 says that nothing included it. Old contents of the map
        // are replaced, even if loading then fails.
        map->sources.assign(1, {path.filename().string(), -1, 0});
        map->lines.clear();
        map->files.assign(1, path.filename().string());
    }
    const fs::path id = identity(path);
    if (!where.root.empty() && !inside(id, where.root)) {
        // Nothing of it is opened: it is not one of the folder's files.
        readable = true;
        error = "leads outside the folder " + where.root.string();
        return std::nullopt;
    }
    const auto text = readTextFile(path);
    readable = text.has_value();
    if (!text) {
        error = "couldn't load \"" + filename + "\"";
        return std::nullopt;
    }
    where.map = map;
    // Starting the chain with this file catches one that includes itself.
    Expander expander(where, {id});
    if (!expander.expand(*text, path.parent_path(), 0, path.filename().string(), error)) return std::nullopt;
    // Moved explicitly because out is a member, which a plain return would copy.
    return std::move(expander.out);
}

// For text that came from no file: includes may lead anywhere, nothing is recorded, and an empty
// directory resolves them against the working directory.
std::optional<std::string> ofExpandShaderIncludes(const std::string& source, const std::string& directory,
                                                  std::string& error) {
    Expander expander({}, {});
    if (!expander.expand(source, fs::path(directory), 0, "", error)) return std::nullopt;
    return std::move(expander.out);
}
