// qvasm: a small assembler from a readable script text to the compiled project files.
// One pass builds instructions with their argument descriptors and expression bytecode; block
// positions are patched when a block closes; the files are written at the end.
#include "tools/qvasm/assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text_codec.h"
#include "script/command_catalog.h"
#include "tools/qvasm/engine_error_texts.h"
#include "tools/qvasm/project_keys.h"
#include "base/byte_writer.h"
#include "base/script_hash.h"
#include "script/script_key.h"

namespace {

// Turns script source into the bytes of the project files, held in memory under their relative
// paths. The two Assemble functions feed stripped lines to Statement, which either changes the
// tables in Assembler or emits an instruction into the current script; expressions compile
// straight to postfix code inside the descriptors. Open blocks remember instructions whose targets
// are not known yet, so WriteFiles may run only after the last block has closed. Errors are thrown
// as Failure and turned into a message at the entry points.
constexpr size_t ERROR_TABLE_MAX = 256;  // entries the engine reads

// These values go into the variable definitions as they stand, so they are part of the file
// format. Definition uses 0 for a type name it does not know.
enum ValueType { T_INT = 1, T_REAL = 2, T_STR = 3 };

struct Var {
    int32_t number = 0;
    int type = T_INT;
};

// One argument of an instruction. The kind is 1 for an integer, 2 for a real, 3 for a text and 4
// for a text whose expression contains real arithmetic; op is the operator index from AssignOp. A
// jump descriptor has no expression and carries its target in length.
struct Desc {
    uint8_t id = 0, kind = 1, op = 0;
    uint32_t length = 0;            // for a jump descriptor: the target
    std::vector<uint8_t> expr;
    bool jump = false;
};

// per is the parameter count of a GOSUB or RETURN and 0 elsewhere; line is filled in by Emit,
// whatever the caller puts there.
struct Instr {
    uint8_t code = 0;
    uint8_t per = 0;
    std::vector<Desc> args;
    int line = 0;
};

struct Script {
    std::string name;
    std::vector<Instr> instrs;
};

// instr is the index of the instruction that follows the label, and the depths count the blocks
// open around it.
struct Label {
    std::string name;
    int script, instr, ifDepth, loopDepth;
};

// Indexes of instructions still waiting for a target, all within the current script. For an if,
// instr gets the position of the END-IF and lastBranch that of the next branch; for a loop only
// instr is used.
struct Block {
    bool isLoop;
    int instr;        // the IF or LOOP instruction
    int lastBranch;   // the IF or ELSEIF whose next-branch target is still open
    bool hasElse;
};

// type is the type of the result, while real stays set once a real operand has taken part: 1.5 < 2
// has type T_INT and real true, and NumberDesc gives it kind 2.
struct Expr {
    std::vector<uint8_t> code;
    int type = T_INT;
    bool real = false;  // real arithmetic somewhere inside
};

struct Failure {
    std::string message;
};

[[noreturn]] void Fail(const std::string& m) { throw Failure{m}; }

// Appends one bytecode item: the operation, a 16-bit payload length and the payload. The number 5
// takes four bytes, 'B', a two-byte 1 and the 5; an operator has no payload and takes three.
void Item(std::vector<uint8_t>& o, uint8_t op, const std::vector<uint8_t>& payload = {}) {
    ByteWriter w(o);
    w.U8(op);
    w.U16(uint16_t(payload.size()));
    w.Bytes(payload);
}

// The cast matters for Shift-JIS source: where char is signed, its high bytes are negative, and
// isalpha is undefined for those.
bool IsIdentStart(char c) { return std::isalpha(uint8_t(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(uint8_t(c)) || c == '_' || c == '.'; }

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Splits at top-level commas (outside strings, brackets and parentheses).
std::vector<std::string> SplitArgs(const std::string& s) {
    // A trailing comma adds nothing, but an empty piece between two commas is kept, and SplitNamed
    // then refuses it.
    std::vector<std::string> out;
    int depth = 0;
    bool quoted = false;
    std::string cur;
    for (char c : s) {
        // Inside a text only the closing quote has a meaning; commas and brackets are copied as
        // they are.
        if (quoted) {
            cur += c;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '(' || c == '[') depth++;
        if (c == ')' || c == ']') depth--;
        if (c == ',' && depth == 0) {
            out.push_back(Trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    if (!Trim(cur).empty()) out.push_back(Trim(cur));
    return out;
}

// Holds the state of one whole project. Variables, labels and settings carry over from script to
// script, and a script's number is its index in scripts, so scripts must not be reordered.
class Assembler {
public:
    AssembledProject* out;
    std::map<std::string, Var> vars;
    // Types of the system variables by number, so that a reference such as @12 can find its type
    // without a name.
    std::map<int32_t, int> sysTypes;
    // Numbers from 1000 up are handed out here; 1 to 999 belong to sys definitions.
    int32_t nextVar = 1000;
    int32_t highestVar = 999;
    // Definition records already in file form; WriteFiles only puts the count in front.
    std::vector<uint8_t> definitions;
    int definitionCount = 0;
    std::vector<Script> scripts;
    std::vector<Label> labels;
    std::vector<Block> blocks;
    std::vector<std::pair<int32_t, std::string>> errorTexts;
    ProjectRecord project;
    int line = 0;
    // In the per-file form, the source file whose script starts with its first instruction.
    std::string pendingScript;
    bool scriptPerFile = false;

    int IfDepth() const { return int(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.isLoop; })); }
    int LoopDepth() const { return int(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.isLoop; })); }

    // Starts scripts only when something needs one: a waiting source file's script first, else one
    // named "main" if there is none at all. The reference is good only until another script is
    // added, which may move the vector.
    Script& Cur() {
        if (!pendingScript.empty()) {
            scripts.push_back(Script{pendingScript, {}});
            pendingScript.clear();
        } else if (scripts.empty()) {
            scripts.push_back(Script{"main", {}});
        }
        return scripts.back();
    }
    // The script that labels and script variables belong to, started if a source file's script
    // is still pending.
    int ScriptIndex() {
        if (!pendingScript.empty()) Cur();
        // Before any script exists the answer is 0, the index that the first script will get.
        return scripts.empty() ? 0 : int(scripts.size()) - 1;
    }
    // Stamps the current source line on the instruction and returns its index, which the block
    // statements keep for patching.
    int Emit(Instr in) {
        in.line = line;
        Cur().instrs.push_back(std::move(in));
        return int(Cur().instrs.size()) - 1;
    }

    // ---- Expressions ------------------------------------------------------------------------

    struct P {
        // Only a reference, so the text must outlive the cursor. The parse functions share one P
        // and each leaves i just after what it took.
        const std::string& s;
        size_t i = 0;
        void Skip() {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
        }
        // Skips blanks even when the token does not match, which does no harm since blanks between
        // tokens have no meaning. There is no check for a word end after the token.
        bool Eat(const char* t) {
            Skip();
            size_t n = std::strlen(t);
            if (s.compare(i, n, t) == 0) {
                i += n;
                return true;
            }
            return false;
        }
        bool AtEnd() {
            Skip();
            return i >= s.size();
        }
    };

    // Gives postfix order, left operand, right operand, operator: 1 + 2 becomes the items for 1, 2
    // and '+'.
    static void Combine(Expr& l, const Expr& r, uint8_t op) {
        l.code.insert(l.code.end(), r.code.begin(), r.code.end());
        Item(l.code, op);
        l.real = l.real || r.real;
    }

    // One real operand makes the result real; two integers stay an integer, for a division too.
    void NumberType(Expr& l, const Expr& r) { l.type = (l.type == T_REAL || r.type == T_REAL) ? T_REAL : T_INT; }

    Expr ParseExpr(P& p) { return ParseBinary(p, 0); }

    // Each level parses its operands one level tighter, then loops over its own operators. So 1 +
    // 2 * 3 compiles to 1 2 3 * +, and because the loop extends the left side, 10 - 4 - 3 compiles
    // to 10 4 - 3 -.
    Expr ParseBinary(P& p, int level) {
        // Levels from loosest to tightest.
        static const std::vector<std::vector<std::pair<const char*, uint8_t>>> LEVELS = {
            {{"||", '|'}},
            {{"&&", '&'}},
            {{"|", 'O'}},
            {{"^", '^'}},
            {{"&", 'A'}},
            {{"==", '='}, {"!=", '!'}},
            {{"<=", 'S'}, {">=", 'Z'}, {"<", '<'}, {">", '>'}},
            {{"+", '+'}, {"-", '-'}},
            {{"*", '*'}, {"/", '/'}, {"%", '%'}},
        };
        if (level == int(LEVELS.size())) return ParseUnary(p);
        Expr l = ParseBinary(p, level + 1);
        for (;;) {
            p.Skip();
            bool matched = false;
            for (auto& [tok, op] : LEVELS[size_t(level)]) {
                size_t n = std::strlen(tok);
                if (p.s.compare(p.i, n, tok) != 0) continue;
                // "|" and "&" must not take the first byte of "||" and "&&"; "<" not of "<=".
                if (n == 1 && p.i + 1 < p.s.size() && (p.s[p.i + 1] == tok[0] || p.s[p.i + 1] == '=')) continue;
                p.i += n;
                Expr r = ParseBinary(p, level + 1);
                if (op == '+' && l.type == T_STR && r.type == T_STR) {
                    Combine(l, r, op);
                } else if (op == '=' || op == '!') {
                    // Two texts or two numbers can be compared; a mix must be converted in the
                    // source with str( or num(.
                    if ((l.type == T_STR) != (r.type == T_STR)) Fail("comparing a text with a number");
                    Combine(l, r, op);
                    l.type = T_INT;
                } else {
                    if (l.type == T_STR || r.type == T_STR) Fail("a text in arithmetic");
                    NumberType(l, r);
                    Combine(l, r, op);
                    // Comparisons and the logical operators give an integer even for real
                    // operands; the others keep the type NumberType chose.
                    if (op == '<' || op == '>' || op == 'S' || op == 'Z' || op == '&' || op == '|') l.type = T_INT;
                }
                matched = true;
                break;
            }
            // No operator of this level follows, so the looser level that called gets its turn.
            if (!matched) return l;
        }
    }

    // Minus binds tighter than any binary operator: -2 * 3 compiles to 2 R 3 *. A negative literal
    // is therefore a positive constant followed by 'R', not a negative constant.
    Expr ParseUnary(P& p) {
        if (p.Eat("-")) {
            Expr e = ParseUnary(p);
            if (e.type == T_STR) Fail("negating a text");
            Item(e.code, 'R');
            return e;
        }
        return ParsePrimary(p);
    }

    // Picks the smallest item that holds the value as a signed number: 100 takes 'B', 200 is past
    // 127 and takes 'W', 40000 takes 'I' and 3000000000 takes 'L'.
    void EmitInt(Expr& e, int64_t v) {
        std::vector<uint8_t> b;
        if (v >= -128 && v <= 127) {
            b.push_back(uint8_t(v));
            Item(e.code, 'B', b);
        } else if (v >= -32768 && v <= 32767) {
            ByteWriter(b).U16(uint32_t(v));
            Item(e.code, 'W', b);
        } else if (v >= INT32_MIN && v <= INT32_MAX) {
            ByteWriter(b).U32(uint32_t(v));
            Item(e.code, 'I', b);
        } else {
            ByteWriter(b).U64(uint64_t(v));
            Item(e.code, 'L', b);
        }
    }

    // Since the source is read in one pass, a variable must be defined or declared above its first
    // use. The caller gets a copy, which later changes of type do not reach.
    Var LookupVar(const std::string& name) {
        auto it = vars.find(name);
        if (it == vars.end()) Fail("unknown variable " + name);
        return it->second;
    }

    // A variable reference: H for a plain name, V subscripts ) with subscripts.
    Expr ParseVarRef(P& p, const Var& v) {
        Expr e;
        e.type = v.type;
        std::vector<uint8_t> payload = {0};
        ByteWriter(payload).U16(uint32_t(v.number));
        p.Skip();
        if (p.i < p.s.size() && p.s[p.i] == '[') {
            // The subscripts' code follows the 'V' item in order and ')' ends it: x[1][2] becomes
            // V, 1, 2, ). The number of subscripts is not compared with the definition.
            Item(e.code, 'V', payload);
            while (p.Eat("[")) {
                Expr sub = ParseExpr(p);
                if (sub.type == T_STR) Fail("a text as a subscript");
                e.code.insert(e.code.end(), sub.code.begin(), sub.code.end());
                if (!p.Eat("]")) Fail("missing ]");
            }
            Item(e.code, ')');
        } else {
            Item(e.code, 'H', payload);
        }
        // Marks the whole expression as using real arithmetic, which later decides the
        // descriptor's kind.
        if (v.type == T_REAL) e.real = true;
        return e;
    }

    // Reads a name or @ with a number. The @ form needs no definition: a number nobody has defined
    // counts as an integer.
    Var ParseVarName(P& p) {
        p.Skip();
        if (p.i < p.s.size() && p.s[p.i] == '@') {
            p.i++;
            size_t start = p.i;
            while (p.i < p.s.size() && std::isdigit(uint8_t(p.s[p.i]))) p.i++;
            if (start == p.i) Fail("a number must follow @");
            Var v;
            v.number = std::atoi(p.s.c_str() + start);
            auto it = sysTypes.find(v.number);
            v.type = it == sysTypes.end() ? T_INT : it->second;
            // A variable known by name decides the type, which also covers the numbers from 1000
            // up that sysTypes does not hold.
            for (auto& [n, var] : vars)
                if (var.number == v.number) v.type = var.type;
            return v;
        }
        size_t start = p.i;
        while (p.i < p.s.size() && IsIdent(p.s[p.i])) p.i++;
        if (start == p.i) Fail("a variable name is expected");
        return LookupVar(p.s.substr(start, p.i - start));
    }

    Expr ParsePrimary(P& p) {
        p.Skip();
        if (p.i >= p.s.size()) Fail("an operand is missing");
        const char c = p.s[p.i];
        Expr e;
        // Parentheses leave no code behind; the postfix order already carries the grouping.
        if (c == '(') {
            p.i++;
            e = ParseExpr(p);
            if (!p.Eat(")")) Fail("missing )");
            return e;
        }
        if (c == '"') {
            // There is no escape for a quote, so a text ends at the next one. The payload keeps
            // both quotes: "hi" is stored as four bytes.
            size_t end = p.s.find('"', p.i + 1);
            if (end == std::string::npos) Fail("unterminated text");
            std::vector<uint8_t> payload = {'"'};
            payload.insert(payload.end(), p.s.begin() + long(p.i) + 1, p.s.begin() + long(end));
            payload.push_back('"');
            Item(e.code, 'M', payload);
            e.type = T_STR;
            p.i = end + 1;
            return e;
        }
        if (std::isdigit(uint8_t(c))) {
            size_t start = p.i;
            if (p.s.compare(p.i, 2, "0x") == 0) {
                p.i += 2;
                while (p.i < p.s.size() && std::isxdigit(uint8_t(p.s[p.i]))) p.i++;
                // The digits are read as an unsigned 64-bit value and then taken as signed:
                // 0xffffffff is 4294967295 and becomes an 'L' item, not -1.
                EmitInt(e, int64_t(std::strtoull(p.s.c_str() + start + 2, nullptr, 16)));
                return e;
            }
            bool real = false;
            while (p.i < p.s.size() && (std::isdigit(uint8_t(p.s[p.i])) || p.s[p.i] == '.')) {
                if (p.s[p.i] == '.') real = true;
                p.i++;
            }
            const std::string text = p.s.substr(start, p.i - start);
            if (real) {
                double d = std::strtod(text.c_str(), nullptr);
                uint64_t bits;
                // Stores the bit pattern of the double; a cast would convert the value to an
                // integer instead.
                std::memcpy(&bits, &d, 8);
                std::vector<uint8_t> b;
                ByteWriter(b).U64(bits);
                Item(e.code, 'F', b);
                e.type = T_REAL;
                e.real = true;
            } else {
                EmitInt(e, int64_t(std::strtoull(text.c_str(), nullptr, 10)));
            }
            return e;
        }
        if (c == '@') return ParseVarRef(p, ParseVarName(p));
        if (IsIdentStart(c)) {
            // The parenthesis is part of the token, so a variable may still be called str, and str
            // followed by a blank is read as that variable.
            for (const char* fn : {"str(", "num(", "ref("}) {
                if (p.s.compare(p.i, 4, fn) != 0) continue;
                p.i += 4;
                // ref( names a variable without reading it: the 'v' item holds its number, and no
                // subscripts are accepted.
                if (fn[0] == 'r') {
                    Var v = ParseVarName(p);
                    std::vector<uint8_t> payload = {0};
                    ByteWriter(payload).U16(uint32_t(v.number));
                    Item(e.code, 'v', payload);
                } else {
                    e = ParseExpr(p);
                    Item(e.code, fn[0] == 's' ? 's' : 'i');
                    e.type = fn[0] == 's' ? T_STR : T_INT;
                }
                if (!p.Eat(")")) Fail("missing )");
                return e;
            }
            return ParseVarRef(p, ParseVarName(p));
        }
        // Fail does not return, so this path needs no result.
        Fail(std::string("unexpected '") + c + "'");
    }

    // The whole text must be one expression: for "1 2" the parser stops after the 1 and the rest,
    // "2", goes into the error message.
    Expr CompileExpr(const std::string& text) {
        P p{text};
        Expr e = ParseExpr(p);
        if (!p.AtEnd()) Fail("unexpected text after the expression: " + text.substr(p.i));
        return e;
    }

    // Adds the conversion item only if the value is not a text already; real is kept, so
    // StringDesc can still see it.
    static Expr AsString(Expr e) {
        if (e.type != T_STR) {
            Item(e.code, 's');
            e.type = T_STR;
        }
        return e;
    }
    // Converts texts only; a real number stays real.
    static Expr AsNumber(Expr e) {
        if (e.type == T_STR) {
            Item(e.code, 'i');
            e.type = T_INT;
        }
        return e;
    }

    // Real arithmetic anywhere inside is enough for kind 2, even if the result itself is an
    // integer.
    static Desc NumberDesc(uint8_t id, Expr e) {
        e = AsNumber(e);
        Desc d;
        d.id = id;
        d.kind = (e.type == T_REAL || e.real) ? 2 : 1;
        d.expr = e.code;
        return d;
    }
    // str(1.5) gets kind 4 and a plain "a" gets kind 3, because the text made from 1.5 still has
    // real set.
    static Desc StringDesc(uint8_t id, Expr e) {
        e = AsString(e);
        Desc d;
        d.id = id;
        d.kind = e.real ? 4 : 3;
        d.expr = e.code;
        return d;
    }
    // The target stays 0 until the statement that closes the branch or block writes it into
    // length.
    static Desc JumpDesc(uint8_t id, uint32_t target = 0) {
        Desc d;
        d.id = id;
        d.jump = true;
        d.length = target;
        return d;
    }
    // A bare word becomes a constant text, while one that starts with a parenthesis is compiled,
    // so goto ("part" + str(n)) picks its label at run time. The name is not looked up here, which
    // lets a jump go forward to a label not read yet.
    Desc LabelDesc(const std::string& label) {
        Expr e;
        if (!label.empty() && label[0] == '(') {
            e = AsString(CompileExpr(label));
        } else {
            std::vector<uint8_t> payload = {'"'};
            payload.insert(payload.end(), label.begin(), label.end());
            payload.push_back('"');
            Item(e.code, 'M', payload);
            e.type = T_STR;
        }
        return StringDesc(0, e);
    }

    // ---- Statements ---------------------------------------------------------------------------

    static uint8_t AssignOp(const std::string& op) {
        static const char* OPS[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
        for (int i = 0; i < 9; i++)
            if (op == OPS[i]) return uint8_t(i);
        Fail("unknown assignment operator " + op);
    }

    // Length of the assignment operator at i: "=" or one of "+=" ... "^=" (so "=-4" is "=").
    static size_t OperatorLength(const std::string& s, size_t i) {
        if (i < s.size() && s[i] == '=') return 1;
        if (i + 1 < s.size() && std::strchr("+-*/%&|^", s[i]) && s[i + 1] == '=') return 2;
        // Length 0 leaves the operator empty, which both SplitNamed and AssignOp refuse with an
        // error.
        return 0;
    }

    // Splits "name op expr" of a command argument.
    static void SplitNamed(const std::string& arg, std::string* name, std::string* op, std::string* expr) {
        // For x+=3 this gives the name x, the operator += and the expression 3; blanks around the
        // operator are dropped.
        size_t i = 0;
        while (i < arg.size() && IsIdent(arg[i])) i++;
        *name = arg.substr(0, i);
        size_t j = i;
        while (j < arg.size() && arg[j] == ' ') j++;
        const size_t k = j + OperatorLength(arg, j);
        *op = arg.substr(j, k - j);
        *expr = Trim(arg.substr(k));
        if (name->empty() || op->empty()) Fail("an argument must read name=value: " + arg);
    }

    // Compiles a list of name=value arguments against the catalogue entry of the command. The code
    // is used as an index, so the caller must have ruled out a negative one. Arguments are emitted
    // in the order written, not in catalogue order.
    void GenericCommand(int code, const std::string& rest, uint8_t per = 0) {
        Instr in;
        in.code = uint8_t(code);
        in.per = per;
        const auto& spec = CommandCatalog()[size_t(code)];
        for (const std::string& arg : SplitArgs(rest)) {
            std::string name, op, expr;
            SplitNamed(arg, &name, &op, &expr);
            const int id = FindCommandArg(code, name.c_str());
            if (id < 0) Fail("command " + spec.name + " has no argument " + name);
            if (spec.name == "msgtext" && spec.args[size_t(id)].type == ARG_TYPE_RAW) {
                // Message text is stored as its bytes, not as an expression.
                if (expr.size() < 2 || expr.front() != '"' || expr.back() != '"') Fail("msgtext takes a text in quotes");
                Desc d;
                d.id = uint8_t(id);
                d.kind = 3;
                // Takes the bytes between the quotes with no item around them, unlike the other
                // arguments.
                d.expr.assign(expr.begin() + 1, expr.end() - 1);
                in.args.push_back(std::move(d));
                continue;
            }
            Expr e = CompileExpr(expr);
            if (spec.name == "msgvalue" && spec.args[size_t(id)].type == ARG_TYPE_RAW) {
                // A printed value keeps its own kind: the engine formats it by that kind.
                in.args.push_back(e.type == T_STR ? StringDesc(uint8_t(id), e) : NumberDesc(uint8_t(id), e));
                continue;
            }
            // The catalogue decides the form: a number given to a text argument gets a conversion
            // item, and so does a text given to a number.
            Desc d = spec.args[size_t(id)].type == ARG_TYPE_STRING ? StringDesc(uint8_t(id), e)
                                                                   : NumberDesc(uint8_t(id), e);
            // Raw arguments whose name starts with f are passed as reals whatever the value looks
            // like: f1=3 gets kind 2.
            if (spec.args[size_t(id)].type == ARG_TYPE_RAW && name[0] == 'f') d.kind = 2;
            d.op = AssignOp(op);
            in.args.push_back(std::move(d));
        }
        Emit(std::move(in));
    }

    // The highest parameter index given among i/f/s arguments of GOSUB and RETURN.
    static uint8_t ParameterCount(const std::string& rest) {
        // Gives the highest index, not the number of arguments: i1=5, s3="a" gives 3.
        int highest = 0;
        for (const std::string& arg : SplitArgs(rest)) {
            if (arg.size() > 1 && std::strchr("ifs", arg[0]) && std::isdigit(uint8_t(arg[1])))
                highest = std::max(highest, std::atoi(arg.c_str() + 1));
        }
        return uint8_t(highest);
    }

    // Compiles a declaration that takes effect when the script reaches it: the instruction carries
    // the variable and its first value, and nothing is added to definitions.
    void Declare(int code, int type, const std::string& rest) {
        size_t eq = rest.find('=');
        std::string target = Trim(rest.substr(0, eq));
        // Without a value a text starts empty and a number starts at 0.
        std::string init = eq == std::string::npos ? (type == T_STR ? "\"\"" : "0") : Trim(rest.substr(eq + 1));
        size_t bracket = target.find('[');
        std::string name = Trim(target.substr(0, bracket));
        // A new name takes the next free number. A known one keeps its number and changes its
        // type, and code compiled from here on uses the new type.
        auto it = vars.find(name);
        if (it == vars.end()) {
            Var v;
            v.number = nextVar++;
            v.type = type;
            vars[name] = v;
            highestVar = std::max(highestVar, v.number);
        } else {
            it->second.type = type;
        }
        P p{target};
        // Reads the target as an ordinary reference, so the sizes in a[10] are compiled like
        // subscripts. The name must be in vars by now, since ParseVarName looks it up.
        Expr ref = ParseVarRef(p, ParseVarName(p));
        Instr in;
        in.code = uint8_t(code);
        Desc d0;
        d0.id = 0;
        d0.kind = 1;
        d0.expr = ref.code;
        in.args.push_back(d0);
        Expr value = CompileExpr(init);
        in.args.push_back(type == T_STR ? StringDesc(1, value) : NumberDesc(1, value));
        Emit(std::move(in));
    }

    // Compiles to a LET with two arguments: the target, which carries the operator, and the value.
    void Assignment(const std::string& text) {
        P p{text};
        Var v = ParseVarName(p);
        Expr target = ParseVarRef(p, v);
        p.Skip();
        const size_t k = p.i + OperatorLength(text, p.i);
        const uint8_t op = AssignOp(text.substr(p.i, k - p.i));
        Expr value = CompileExpr(Trim(text.substr(k)));
        Instr in;
        in.code = CMD_LET;
        Desc t;
        t.id = 0;
        t.kind = 1;
        t.op = op;
        t.expr = target.code;
        in.args.push_back(t);
        // The variable's type rules: a number assigned to a text gets a conversion item, and so
        // does a text assigned to a number.
        if (v.type == T_STR) {
            in.args.push_back(StringDesc(1, value));
        } else {
            Desc d = NumberDesc(1, value);
            // An integer value for a real variable is marked as real as well, so x = 1 gets kind
            // 2.
            if (v.type == T_REAL) d.kind = 2;
            in.args.push_back(d);
        }
        Emit(std::move(in));
    }

    // scope is 0 for sys, 1 for var and 2 for local. All three share one name table, so a local
    // replaces an earlier variable of the same name for the rest of the source.
    void Definition(int scope, const std::string& rest) {
        // TYPE NAME[dims] = init      or, for sys:  TYPE NAME NUMBER[dims]
        std::istringstream ss(rest);
        std::string typeName;
        ss >> typeName;
        const int type = typeName == "int" ? T_INT : typeName == "real" ? T_REAL : typeName == "str" ? T_STR : 0;
        if (!type) Fail("a variable type is int, real or str");
        std::string remainder;
        std::getline(ss, remainder);
        remainder = Trim(remainder);
        size_t eq = remainder.find('=');
        std::string decl = Trim(remainder.substr(0, eq));
        std::string init = eq == std::string::npos ? "" : Trim(remainder.substr(eq + 1));
        size_t bracket = decl.find('[');
        std::string head = Trim(decl.substr(0, bracket));
        std::vector<uint32_t> dims;
        // Each opening bracket starts one dimension: [3][4] gives 3 and 4. These are plain
        // numbers, not expressions.
        for (size_t b = bracket; b != std::string::npos && b < decl.size(); b = decl.find('[', b + 1)) {
            dims.push_back(uint32_t(std::strtoul(decl.c_str() + b + 1, nullptr, 10)));
        }
        Var v;
        v.type = type;
        std::string name = head;
        if (scope == 0) {  // sys NAME NUMBER
            std::istringstream hs(head);
            hs >> name >> v.number;
            // A missing or unreadable number leaves 0 and is refused here. The upper limit keeps
            // system numbers apart from those counted up from 1000.
            if (v.number <= 0 || v.number >= 1000) Fail("a system variable number lies from 1 to 999");
            sysTypes[v.number] = type;
        } else {
            v.number = nextVar++;
        }
        if (name.empty()) Fail("a variable needs a name");
        vars[name] = v;
        highestVar = std::max(highestVar, v.number);
        // A record is the scope, the group, the script index for a local or else 0, the variable
        // number, its type, the dimension count, the dimensions and the first value. The value's
        // form depends on the type.
        definitions.push_back(uint8_t(scope == 2 ? 2 : 1));
        definitions.push_back(1);  // group
        ByteWriter(definitions).U16(scope == 2 ? uint32_t(ScriptIndex()) : 0);
        ByteWriter(definitions).U16(uint32_t(v.number));
        definitions.push_back(uint8_t(type));
        definitions.push_back(uint8_t(dims.size()));
        for (uint32_t d : dims) ByteWriter(definitions).U32(d);
        if (type == T_INT) {
            // The first value of a number is a constant, not an expression; base 0 also accepts
            // hexadecimal with 0x.
            ByteWriter(definitions).U64(uint64_t(init.empty() ? 0 : std::strtoll(init.c_str(), nullptr, 0)));
        } else if (type == T_REAL) {
            double d = init.empty() ? 0.0 : std::strtod(init.c_str(), nullptr);
            uint64_t bits;
            std::memcpy(&bits, &d, 8);
            ByteWriter(definitions).U64(bits);
        } else {
            // A text's first value is stored as expression code with its length in front, so it
            // may be computed; a number is converted to text.
            Expr e = init.empty() ? CompileExpr("\"\"") : AsString(CompileExpr(init));
            ByteWriter(definitions).U16(uint32_t(e.code.size()));
            definitions.insert(definitions.end(), e.code.begin(), e.code.end());
        }
        definitionCount++;
    }

    void Project(const std::string& rest) {
        for (const std::string& arg : SplitArgs(rest)) {
            size_t eq = arg.find('=');
            if (eq == std::string::npos) Fail("project settings read name=value, not \"" + arg + "\"");
            // SetProjectKey answers with an error message, or with an empty string when the
            // setting was accepted.
            const std::string wrong = SetProjectKey(&project, Trim(arg.substr(0, eq)), Trim(arg.substr(eq + 1)));
            if (!wrong.empty()) Fail(wrong);
        }
        // What the engine refuses when it loads the project settings is refused here, so a game
        // made with this tool never stops at start-up for it.
        const int width = project.width, height = project.height;
        // Checked after the whole line has been applied, so width and height may come in either
        // order on one line. 0 x 0 passes as a pair, but 0 x 480 does not.
        if (!(width == 0 && height == 0) && (width < 128 || width > 8192 || height < 16 || height > 8192))
            Fail("the window size must be 128 to 8192 wide and 16 to 8192 high, or 0 x 0 for the desktop's size "
                 "(the engine refuses " + std::to_string(width) + " x " + std::to_string(height) + " with 901020)");
    }

    // Compiles one line, and the order of the tests decides what a word means. Labels come first,
    // then directives and block words, then assignments, and the catalogue last, so a variable
    // named like a catalogue command hides that command, while one named like a block word cannot
    // be assigned by name.
    void Statement(const std::string& text) {
        size_t sp = 0;
        while (sp < text.size() && IsIdent(text[sp])) sp++;
        const std::string word = text.substr(0, sp);
        const std::string rest = Trim(text.substr(sp));
        // An @ reference leaves the word empty and so cannot be taken for a label.
        if (!word.empty() && rest == ":") {
            const int script = ScriptIndex();
            // The instruction count is the index of the next instruction, so a label at the end of
            // a script points just past its last one.
            labels.push_back({word, script, int(Cur().instrs.size()), IfDepth(), LoopDepth()});
            return;
        }
        if (word == "project") return Project(rest);
        if (word == "var") return Definition(1, rest);
        if (word == "local") return Definition(2, rest);
        if (word == "sys") return Definition(0, rest);
        if (word == "script") {
            // The engine names a script by its file for the author's editor, so a file is one script.
            if (scriptPerFile) Fail("a source file is one script file here; put the script in a file of its own");
            // Branch targets are indexes within one script, so a block cannot run across two.
            if (!blocks.empty()) Fail("a block is still open");
            scripts.push_back(Script{rest, {}});
            return;
        }
        if (word == "error") {
            std::istringstream ss(rest);
            int32_t code;
            ss >> code;
            std::string t;
            std::getline(ss, t);
            t = Trim(t);
            if (t.size() >= 2 && t[0] == '"') t = t.substr(1, t.size() - 2);
            // A code given twice stays in the table twice, in source order.
            errorTexts.push_back({code, t});
            return;
        }
        if (word == "if" || word == "elseif") {
            Instr in;
            in.code = word == "if" ? CMD_IF : CMD_ELSEIF;
            in.args.push_back(NumberDesc(0, CompileExpr(rest)));
            in.args.push_back(JumpDesc(1));
            if (word == "if") {
                // An IF has a third argument, the position of its END-IF; an ELSEIF has only the
                // condition and the next branch.
                in.args.push_back(JumpDesc(2));
                int at = Emit(std::move(in));
                blocks.push_back({false, at, at, false});
                return;
            }
            // hasElse also keeps an elseif from following the else of the same block.
            if (blocks.empty() || blocks.back().isLoop || blocks.back().hasElse) Fail("elseif without if");
            Emit(Instr{CMD_ELSE, 0, {}, 0});  // the branch before ends at the END-IF
            int at = Emit(std::move(in));
            // Sends the failed condition before to this ELSEIF, past the ELSE just emitted: with
            // an IF at 0, its body at 1 and the ELSE at 2, the IF gets target 3.
            Cur().instrs[size_t(blocks.back().lastBranch)].args[1].length = uint32_t(at);
            blocks.back().lastBranch = at;
            return;
        }
        if (word == "else") {
            if (blocks.empty() || blocks.back().isLoop || blocks.back().hasElse) Fail("else without if");
            int at = Emit(Instr{CMD_ELSE, 0, {}, 0});
            // The target is the instruction after the ELSE, since the ELSE itself is where the
            // branch before it ends.
            Cur().instrs[size_t(blocks.back().lastBranch)].args[1].length = uint32_t(at + 1);
            blocks.back().hasElse = true;
            return;
        }
        if (word == "endif") {
            if (blocks.empty() || blocks.back().isLoop) Fail("endif without if");
            int at = Emit(Instr{CMD_END_IF, 0, {}, 0});
            // Only the opening IF learns where the END-IF is. A last branch with no else after it
            // keeps 0 as its next-branch target.
            Cur().instrs[size_t(blocks.back().instr)].args[2].length = uint32_t(at);
            blocks.pop_back();
            return;
        }
        if (word == "loop") {
            Instr in;
            in.code = CMD_LOOP;
            // A loop without a count is compiled as a count of -1.
            in.args.push_back(NumberDesc(0, CompileExpr(rest.empty() ? "-1" : rest)));
            in.args.push_back(JumpDesc(1));
            int at = Emit(std::move(in));
            blocks.push_back({true, at, at, false});
            return;
        }
        if (word == "endloop") {
            if (blocks.empty() || !blocks.back().isLoop) Fail("endloop without loop");
            int at = Emit(Instr{CMD_LOOP_END, 0, {}, 0});
            // The LOOP instruction gets the position of its LOOP_END; the LOOP_END itself has no
            // arguments.
            Cur().instrs[size_t(blocks.back().instr)].args[1].length = uint32_t(at);
            blocks.pop_back();
            return;
        }
        if (word == "break" || word == "continue" || word == "ifexit" || word == "ifrepeat") {
            // The word is one of the four tested above and serves as its own catalogue name.
            const int code = FindCommandCode(word.c_str());
            Instr in;
            in.code = uint8_t(code);
            // Without an expression the instruction has no arguments at all, rather than a default
            // value.
            if (!rest.empty()) in.args.push_back(NumberDesc(0, CompileExpr(rest)));
            Emit(std::move(in));
            return;
        }
        if (word == "goto") {
            Instr in;
            in.code = CMD_GOTO;
            in.args.push_back(LabelDesc(rest));
            Emit(std::move(in));
            return;
        }
        if (word == "gosub") {
            auto parts = SplitArgs(rest);
            if (parts.empty()) Fail("gosub needs a label");
            std::string args;
            // Puts the arguments after the label back into one list, so that GenericCommand can
            // compile them like those of any command.
            for (size_t i = 1; i < parts.size(); i++) args += (i > 1 ? ", " : "") + parts[i];
            GenericCommand(CMD_GOSUB, args, ParameterCount(args));
            // GenericCommand has just emitted the GOSUB as the last instruction; the label goes in
            // front of the parameters as the first descriptor.
            Cur().instrs.back().args.insert(Cur().instrs.back().args.begin(), LabelDesc(parts[0]));
            return;
        }
        if (word == "return") return GenericCommand(CMD_RETURN, rest, ParameterCount(rest));
        if (word == "dimint") return Declare(CMD_DECLARE_INT, T_INT, rest);
        if (word == "dimfloat") return Declare(CMD_DECLARE_FLOAT, T_REAL, rest);
        if (word == "dimstr") return Declare(CMD_DECLARE_STRING, T_STR, rest);
        // Known variables are tested before the catalogue, so a misspelt variable name ends below
        // as an unknown command.
        if (!text.empty() && (text[0] == '@' || vars.count(word))) return Assignment(text);
        const int code = FindCommandCode(word.c_str());
        if (code < 0) Fail("unknown command " + word);
        GenericCommand(code, rest);
    }

    // ---- Files ----------------------------------------------------------------------------------

    static std::vector<uint8_t> Header() { return std::vector<uint8_t>{'Q', 'V', 'A', 'S', 'M', 0, 0, 0}; }

    // Builds each file as bytes in memory and writes nothing to disk. It needs the final state,
    // since counts, script numbers and label positions are taken from the finished tables.
    void WriteFiles() {
        auto& f = out->files;
        {
            // The game's own texts first (the engine takes the first entry of a code), then the
            // engine's texts for the other codes, within the 256 entries the engine reads.
            std::vector<std::pair<int32_t, std::string>> table = errorTexts;
            for (const EngineErrorText& t : EngineErrorTexts()) {
                if (table.size() >= ERROR_TABLE_MAX) break;
                bool given = std::any_of(table.begin(), table.end(), [&](const auto& e) { return e.first == t.code; });
                // The engine's texts are converted from UTF-8; the game's own are taken with the
                // bytes the source has.
                if (!given) table.emplace_back(t.code, Utf8ToCp932(t.utf8));
            }
            std::vector<uint8_t> o = Header();
            ByteWriter(o).U32(uint32_t(table.size()));
            ByteWriter(o).U32(0);
            for (auto& [code, text] : table) {
                ByteWriter(o).U32(uint32_t(code));
                o.insert(o.end(), text.begin(), text.end());
                o.push_back(0);
            }
            f["qvbin/qve.qbn"] = o;
        }
        {
            std::vector<uint8_t> o = Header();
            const auto& table = CommandCatalog();
            ByteWriter(o).U32(uint32_t(table.size()));
            ByteWriter(o).U32(0);
            // Commands carry no number in the file: a command's code is its position in the
            // catalogue, and an argument's id its position in the command's list.
            for (const CommandSpec& c : table) {
                o.insert(o.end(), c.name.begin(), c.name.end());
                o.push_back(0);
                o.push_back(uint8_t(c.args.size()));
                for (const ArgSpec& a : c.args) {
                    o.insert(o.end(), a.name.begin(), a.name.end());
                    o.push_back(0);
                    o.push_back(a.type);
                    o.push_back(a.check);
                }
            }
            for (int i = 0; i < 37; i++) {
                std::string t = "errno " + std::to_string(i);
                o.insert(o.end(), t.begin(), t.end());
                o.push_back(0);
            }
            for (int i = 0; i < 256; i++) o.push_back(uint8_t(i));
            f["qvbin/qvc.qbn"] = o;
        }
        {
            std::vector<uint8_t> o = {'Q', 'V', 'T', 0};
            ByteWriter(o).U32(493);
            // The highest variable number in use, or 999 if none was defined.
            ByteWriter(o).U32(uint32_t(highestVar));
            ByteWriter(o).U32(0);
            f["qvbin/qvt.qbn"] = o;
        }
        {
            std::vector<uint8_t> o = Header();
            ByteWriter(o).U32(uint32_t(scripts.size()));
            for (size_t s = 0; s < scripts.size(); s++) {
                // The script number is also the number in the name of the script's own file,
                // written further down.
                ByteWriter(o).U32(uint32_t(s));
                ByteWriter(o).U32(uint32_t(scripts[s].name.size()));
                o.insert(o.end(), scripts[s].name.begin(), scripts[s].name.end());
                o.insert(o.end(), 16, 0);
                ByteWriter(o).U32(uint32_t(s));
            }
            f["qvbin/qvt_list.qbn"] = o;
        }
        {
            std::vector<uint8_t> o = Header();
            ByteWriter(o).U16(uint32_t(definitionCount));
            o.insert(o.end(), definitions.begin(), definitions.end());
            f["qvbin/qvv.qbn"] = o;
        }
        {
            std::vector<Label> sorted = labels;
            auto hashOf = [](const Label& l) { return ScriptNameHash(l.name.data(), l.name.size()); };
            // Orders the labels by the top byte of their hash, as the start table below needs;
            // being stable, the sort keeps source order among labels with the same byte.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](const Label& a, const Label& b) { return (hashOf(a) >> 24) < (hashOf(b) >> 24); });
            std::vector<uint8_t> o = Header();
            ByteWriter(o).U32(uint32_t(sorted.size()));
            // For each top byte, the index of the first label with that byte or a higher one. With
            // labels of top bytes 5, 5 and 9, entries 0 to 5 hold 0, entries 6 to 9 hold 2 and the
            // rest hold 3, so an empty group starts where the next one does.
            for (uint32_t b = 0; b < 256; b++) {
                uint32_t start = 0;
                while (start < sorted.size() && (hashOf(sorted[start]) >> 24) < b) start++;
                ByteWriter(o).U32(start);
            }
            for (const Label& l : sorted) {
                o.push_back(uint8_t(l.name.size()));
                o.insert(o.end(), l.name.begin(), l.name.end());
                // The full hash is stored as well, since labels in one group share only its top
                // byte.
                ByteWriter(o).U32(hashOf(l));
                ByteWriter(o).U32(uint32_t(l.instr));
                ByteWriter(o).U16(uint32_t(l.script));
                o.push_back(uint8_t(l.ifDepth));
                o.push_back(uint8_t(l.loopDepth));
            }
            f["qvbin/qvl.qbn"] = o;
        }
        {
            const ProjectRecord& p = project;
            std::vector<uint8_t> o(16, 0);
            ByteWriter(o).U32(uint32_t(p.width));
            ByteWriter(o).U32(uint32_t(p.height));
            ByteWriter(o).U32(uint32_t(p.visible));
            // The extension fields are written at their full array size, so the fields after them
            // stay at fixed offsets.
            o.insert(o.end(), std::begin(p.imageExt), std::end(p.imageExt));
            o.insert(o.end(), std::begin(p.soundExt), std::end(p.soundExt));
            for (int word : {p.frameThread, p.debugMode, p.soundMode, p.resizable, p.windowStyle})
                ByteWriter(o).U32(uint32_t(word));
            o.insert(o.end(), 16, 0);  // three words the engine does not use, and four bytes it does not read
            ByteWriter(o).U16(uint32_t(p.title.size()));
            o.insert(o.end(), p.title.begin(), p.title.end());
            f["qvbin/qvcfg.qbn"] = o;
        }
        uint8_t key[4];
        ComputeScriptKey(key);
        for (size_t s = 0; s < scripts.size(); s++) {
            // A script is split into four sections: 4 bytes for each instruction, 12 for each
            // argument, the pooled expression code and a 4-byte line number for each instruction.
            // Descriptors do not name their instruction; their place follows from adding up the
            // argument counts before it.
            std::vector<uint8_t> cmd, desc, expr, lines;
            for (const Instr& in : scripts[s].instrs) {
                cmd.push_back(in.code);
                cmd.push_back(uint8_t(in.args.size()));
                cmd.push_back(in.per);
                cmd.push_back(0);
                for (const Desc& d : in.args) {
                    desc.push_back(d.id);
                    desc.push_back(0);
                    desc.push_back(d.kind);
                    desc.push_back(d.op);
                    ByteWriter(desc).U32(d.jump ? d.length : uint32_t(d.expr.size()));
                    // Must be read before the expression is appended on the next line, as the
                    // current size is where it starts.
                    ByteWriter(desc).U32(d.jump ? 0 : uint32_t(expr.size()));
                    expr.insert(expr.end(), d.expr.begin(), d.expr.end());
                }
                ByteWriter(lines).U32(uint32_t(in.line));
            }
            std::vector<uint8_t> o = Header();
            ByteWriter(o).U32(uint32_t(scripts[s].instrs.size()));
            ByteWriter(o).U32(uint32_t(cmd.size()));
            ByteWriter(o).U32(uint32_t(desc.size()));
            ByteWriter(o).U32(uint32_t(expr.size()));
            ByteWriter(o).U32(uint32_t(lines.size()));
            ByteWriter(o).U32(0);
            for (auto* section : {&cmd, &desc, &expr, &lines}) {
                // The key index starts again at 0 for each section, so every section can be read
                // on its own; the header and the sizes stay plain. The same XOR restores the
                // bytes.
                for (size_t i = 0; i < section->size(); i++) (*section)[i] ^= key[i & 3];
                o.insert(o.end(), section->begin(), section->end());
            }
            char name[32];
            // Script 3 becomes qvbin/qvt00003.qbn.
            std::snprintf(name, sizeof name, "qvbin/qvt%05d.qbn", int(s));
            f[name] = o;
        }
        for (auto& [name, v] : vars) out->variables[name] = v.number;
    }
};

// Drops a comment (';' outside a text) and surrounding blanks.
std::string StripComment(const std::string& line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        // A semicolon inside a text is kept: say "a;b" ; note is cut to say "a;b".
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ';' && !quoted) return Trim(line.substr(0, i));
    }
    return Trim(line);
}

}  // namespace

// Assembles one text that may hold several scripts, each started by a script line. out is emptied
// first and filled only after all lines have passed, so a source error leaves it empty.
bool AssembleProject(const std::string& source, AssembledProject* out, std::string* error, const std::string& sourceName) {
    Assembler a;
    a.out = out;
    out->files.clear();
    out->variables.clear();
    std::istringstream in(source);
    std::string raw;
    try {
        while (std::getline(in, raw)) {
            a.line++;
            const std::string text = StripComment(raw);
            if (!text.empty()) a.Statement(text);
        }
        // Reported with the number of the last line read, not the line that opened the block.
        if (!a.blocks.empty()) Fail("a block is not closed at the end");
        a.WriteFiles();
    } catch (const Failure& f) {
        if (error)
            *error = (sourceName.empty() ? "line " : sourceName + ":") + std::to_string(a.line) + ": " + f.message;
        return false;
    }
    return true;
}

// Assembles several files with one Assembler, so variables and settings from one file hold in
// those after it. The order of the files matters: a variable must be defined in an earlier file or
// higher up in the same one.
bool AssembleSourceFiles(const std::vector<SourceFile>& files, AssembledProject* out, std::string* error) {
    Assembler a;
    a.out = out;
    a.scriptPerFile = true;
    // Sources compiled at start-up are a game in development: its errors offer the editor
    // unless the project says debug=0.
    a.project.debugMode = 1;
    out->files.clear();
    out->variables.clear();
    // Names the file for error messages; while it is null, a message has no place in front.
    const SourceFile* current = nullptr;
    try {
        for (const SourceFile& file : files) {
            current = &file;
            a.line = 0;
            // Only a request: the script is created at the first instruction, label or local
            // variable.
            a.pendingScript = file.scriptName.empty() ? file.name : file.scriptName;
            std::istringstream in(file.text);
            std::string raw;
            while (std::getline(in, raw)) {
                a.line++;
                const std::string text = StripComment(raw);
                if (!text.empty()) a.Statement(text);
            }
            // Checked for each file because the next one starts another script, where the open
            // block's indexes would mean other instructions.
            if (!a.blocks.empty()) Fail("a block is not closed at the end of the file");
            // A file that held only settings or global variables never used its name; dropping it
            // means no empty script is made.
            a.pendingScript.clear();
        }
        current = nullptr;
        a.WriteFiles();
    } catch (const Failure& f) {
        if (error) *error = (current ? current->name + ":" + std::to_string(a.line) + ": " : std::string()) + f.message;
        return false;
    }
    return true;
}

// Writes the files below folder, replacing those of the same name. It stops at the first failure
// it sees, and files written before that stay on disk.
bool WriteProjectFiles(const AssembledProject& project, const std::string& folder) {
    std::error_code ec;
    // A folder that already exists is not an error here, so a project can be written again in
    // place.
    std::filesystem::create_directories(std::filesystem::path(folder) / "qvbin", ec);
    if (ec) return false;
    for (const auto& [name, bytes] : project.files) {
        std::ofstream o(std::filesystem::path(folder) / name, std::ios::binary | std::ios::trunc);
        if (!o) return false;
        o.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!o) return false;
    }
    return true;
}
