/*
 * Compiles a regular expression into a compact byte program and searches text with it by
 * backtracking. Compile runs the same recursive parser twice, first to count bytes and then to
 * write into a block of exactly that size, so both passes must make the same calls to NewNode,
 * EmitByte and InsertNode. FindHints then derives shortcuts from the finished program. Exec tries
 * start positions through TryAt, and MatchChain follows the nodes, recursing where there is a
 * choice. Steps and recursion depth are limited per search; going over either counts as no match.
 */
#include "console/shell/RegExp.h"

#include "common/log/Log.h"
#include "platform/base/Strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// These end a literal run. "]" and "-" are absent because they have a meaning only inside a set.
constexpr const char* METACHARACTERS = "^$.[()|?+*\\";
// The farthest a node's 16-bit offset reaches.
constexpr size_t MAX_PROGRAM_SIZE = 32767;

bool IsRepeat(char c)
{
    return c == '*' || c == '+' || c == '?';
}

// A node is one opcode byte, a two-byte offset to the next node with the low byte first, and then
// its operand.
BYTE Opcode(const BYTE* node)
{
    return node[0];
}

// What follows the header depends on the opcode: NUL-ended bytes for a literal or a set, another
// node for BRANCH, STAR and PLUS.
const BYTE* Operand(const BYTE* node)
{
    return node + 3;
}

BYTE* Operand(BYTE* node)
{
    return node + 3;
}

const char* Literal(const BYTE* node)
{
    return reinterpret_cast<const char*>(Operand(node));
}

const BYTE* NextNode(const BYTE* node)
{
    // Offset 0 means that no next node is linked. BACK stores its distance as a positive number
    // too, which is why its direction comes from the opcode.
    const int offset = static_cast<std::int16_t>(node[1] | (node[2] << 8));
    if (offset == 0)
        return nullptr;
    return Opcode(node) == CRegExp::BACK ? node - offset : node + offset;
}

BYTE* NextNode(BYTE* node)
{
    return const_cast<BYTE*>(NextNode(static_cast<const BYTE*>(node)));
}

// A set operand: its bytes, ended by a NUL.
bool InSet(const BYTE* set, char c)
{
    const BYTE value = static_cast<BYTE>(c);
    for (; *set != 0; ++set)
        if (*set == value)
            return true;
    return false;
}

// Where the last character of a literal run begins: a UTF-8 sequence is never split, a
// byte that starts no valid sequence is a character of its own.
size_t LastCharacterStart(std::string_view run)
{
    // For "a" followed by a two-byte character, last goes 0, then 1, and 1 is returned. The loop
    // relies on DecodeUtf8 moving position forward on each call.
    size_t position = 0;
    size_t last = 0;
    while (position < run.size())
    {
        last = position;
        DecodeUtf8(run, position);
    }
    return last;
}
} // namespace

CRegExp::CRegExp() = default;

CRegExp::~CRegExp() = default;

// The must text points into the program, so both are dropped together. m_bCompiled and the stored
// expression are left alone.
void CRegExp::Clear()
{
    m_bValid = FALSE;
    m_program.reset();
    m_programSize = 0;
    m_firstCharacter = 0;
    m_bAnchored = FALSE;
    m_mustText = nullptr;
    m_mustLength = 0;
    std::fill(std::begin(m_groupStart), std::end(m_groupStart), nullptr);
    std::fill(std::begin(m_groupEnd), std::end(m_groupEnd), nullptr);
}

CRegExp* CRegExp::Compile(const char* expression)
{
    Clear();
    if (!expression)
        return nullptr;
    // Says only that an expression was given; whether it compiled is in m_bValid, and Exec
    // requires both.
    m_bCompiled = TRUE;
    m_expression = expression;

    // Sizing pass: counts the bytes, writes nothing.
    int flags = 0;
    m_bEmitting = FALSE;
    m_bOverrun = FALSE;
    m_parse = expression;
    // Group 0 is the whole match, so parentheses are numbered from 1. Both passes must start from
    // the same number.
    m_groupCount = 1;
    m_size = 0;
    // The sizing pass returns this dummy as its node pointer; it is not null, which leaves null to
    // mean a syntax error.
    m_emit = m_dummy;
    if (!ParseExpression(FALSE, flags))
        return nullptr;
    if (m_size > MAX_PROGRAM_SIZE)
        return nullptr;

    // Emitting pass into one zero-filled block of exactly that size.
    m_program = std::make_unique<BYTE[]>(m_size);
    m_programSize = m_size;
    m_bEmitting = TRUE;
    m_parse = expression;
    m_groupCount = 1;
    m_emit = m_program.get();
    // The second pass must fill the block to the last byte. "ab" takes 12: BRANCH 3, the literal 3
    // + 2 + 1 for its NUL, END 3.
    const bool emitted = ParseExpression(FALSE, flags) != nullptr && !m_bOverrun &&
                         m_emit == m_program.get() + m_programSize;
    m_bEmitting = FALSE;
    if (!emitted)
    {
        Clear();
        return nullptr;
    }
    FindHints(flags);
    m_bValid = TRUE;
    return this;
}

// ---- building steps shared by both passes ------------------------------------------------

BYTE* CRegExp::NewNode(BYTE opcode)
{
    // Room for the three header bytes is counted or checked here; the offset stays 0 until
    // LinkTail sets it.
    if (!m_bEmitting)
    {
        m_size += 3;
        return m_dummy;
    }
    if (m_bOverrun || m_program.get() + m_programSize - m_emit < 3)
    {
        m_bOverrun = TRUE;
        return m_dummy;
    }
    BYTE* node = m_emit;
    node[0] = opcode;
    node[1] = 0;
    node[2] = 0;
    m_emit += 3;
    return node;
}

void CRegExp::EmitByte(BYTE value)
{
    if (!m_bEmitting)
    {
        ++m_size;
        return;
    }
    if (m_bOverrun || m_emit >= m_program.get() + m_programSize)
    {
        m_bOverrun = TRUE;
        return;
    }
    *m_emit++ = value;
}

// Puts an operator in front of an operand already written by moving the operand up three bytes.
// Offsets are relative, so links inside the moved part stay right. Afterwards the caller's pointer
// is at the new node and the operand begins three bytes on. Nothing outside may link into the
// operand yet; ParseBranch links a piece only after ParsePiece has returned.
void CRegExp::InsertNode(BYTE opcode, BYTE* before)
{
    if (!m_bEmitting)
    {
        m_size += 3;
        return;
    }
    if (m_bOverrun || before == m_dummy || m_program.get() + m_programSize - m_emit < 3)
    {
        m_bOverrun = TRUE;
        return;
    }
    std::memmove(before + 3, before, static_cast<size_t>(m_emit - before));
    m_emit += 3;
    before[0] = opcode;
    before[1] = 0;
    before[2] = 0;
}

// Walks to the last node of the chain and links that one to the target. In the sizing pass there
// are no real nodes to walk, so it does nothing.
void CRegExp::LinkTail(BYTE* chain, const BYTE* target)
{
    if (!m_bEmitting || m_bOverrun)
        return;
    BYTE* scan = chain;
    while (BYTE* next = NextNode(scan))
        scan = next;
    const std::ptrdiff_t offset = Opcode(scan) == BACK ? scan - target : target - scan;
    scan[1] = static_cast<BYTE>(offset & 0xFF);
    scan[2] = static_cast<BYTE>((offset >> 8) & 0xFF);
}

// Does the same for the chain inside a BRANCH; a node of another kind is ignored, so callers can
// pass each node of a chain.
void CRegExp::LinkOperandTail(BYTE* node, const BYTE* target)
{
    if (!m_bEmitting || m_bOverrun || Opcode(node) != BRANCH)
        return;
    LinkTail(Operand(node), target);
}

// ---- grammar -------------------------------------------------------------------------------

BYTE* CRegExp::ParseExpression(BOOL parenthesised, int& flags)
{
    // Assumes width until an alternative that may match the empty text clears it; one such
    // alternative is enough.
    flags = HASWIDTH;
    BYTE* result = nullptr;
    int number = 0;
    if (parenthesised)
    {
        if (m_groupCount >= GROUPS)
            return nullptr;
        number = m_groupCount++;
        result = NewNode(static_cast<BYTE>(OPEN + number));
    }

    int branchFlags = 0;
    BYTE* branch = ParseBranch(branchFlags);
    if (!branch)
        return nullptr;
    if (result)
        LinkTail(result, branch);
    else
        result = branch;
    if (!(branchFlags & HASWIDTH))
        flags &= ~HASWIDTH;
    flags |= branchFlags & SPSTART;
    while (*m_parse == '|')
    {
        ++m_parse;
        branch = ParseBranch(branchFlags);
        if (!branch)
            return nullptr;
        // Joins the alternatives to each other: the tail of the chain is the previous BRANCH.
        LinkTail(result, branch);
        if (!(branchFlags & HASWIDTH))
            flags &= ~HASWIDTH;
        flags |= branchFlags & SPSTART;
    }

    // Every alternative continues at the closing node.
    BYTE* closing = NewNode(parenthesised ? static_cast<BYTE>(CLOSE + number) : END);
    LinkTail(result, closing);
    // The end of each alternative also has to reach the closing node. For "a|b" the nodes lie at 0
    // BRANCH, 3 "a", 8 BRANCH, 11 "b" and 16 END; the branches link 0 to 8 to 16, and both
    // literals link to 16.
    if (m_bEmitting && !m_bOverrun)
        for (BYTE* node = result; node; node = NextNode(node))
            LinkOperandTail(node, closing);

    if (parenthesised)
    {
        if (*m_parse != ')')
            return nullptr;
        ++m_parse;
    }
    else if (*m_parse != '\0')
        return nullptr; // a stray ")" or other trailing text
    return result;
}

// Chains the pieces of one alternative. It has width if one of its pieces has, but SPSTART comes
// from the first piece alone, as it tells how the alternative begins.
BYTE* CRegExp::ParseBranch(int& flags)
{
    flags = WORST;
    BYTE* result = NewNode(BRANCH);
    BYTE* chain = nullptr;
    while (*m_parse != '\0' && *m_parse != '|' && *m_parse != ')')
    {
        int pieceFlags = 0;
        BYTE* latest = ParsePiece(pieceFlags);
        if (!latest)
            return nullptr;
        flags |= pieceFlags & HASWIDTH;
        if (!chain)
            flags |= pieceFlags & SPSTART;
        else
            LinkTail(chain, latest);
        chain = latest;
    }
    // An empty alternative, as in "a|", still needs a node as the operand of its BRANCH.
    if (!chain)
        NewNode(NOTHING);
    return result;
}

BYTE* CRegExp::ParsePiece(int& flags)
{
    int atomFlags = 0;
    BYTE* atom = ParseAtom(atomFlags);
    if (!atom)
        return nullptr;
    const char op = *m_parse;
    if (!IsRepeat(op))
    {
        flags = atomFlags;
        return atom;
    }
    // A loop over an operand that can match nothing could go round without using up text, so
    // "(a?)*" is refused. "?" does not loop and may follow.
    if (!(atomFlags & HASWIDTH) && op != '?')
        return nullptr; // the operand could match the empty text
    flags = op == '*' ? SPSTART : op == '+' ? (HASWIDTH | SPSTART) : WORST;

    if (op == '*' && (atomFlags & SIMPLE))
        InsertNode(STAR, atom);
    else if (op == '*')
    {
        // x* as (x, loop back | nothing)
        InsertNode(BRANCH, atom);
        // The insertion has made atom the BRANCH and its operand x. The first call links x to
        // BACK; the second finds BACK as the tail and links it to the BRANCH again.
        LinkOperandTail(atom, NewNode(BACK));
        LinkOperandTail(atom, atom);
        LinkTail(atom, NewNode(BRANCH));
        LinkTail(atom, NewNode(NOTHING));
    }
    else if (op == '+' && (atomFlags & SIMPLE))
        InsertNode(PLUS, atom);
    else if (op == '+')
    {
        // x+ as x (loop back | nothing)
        BYTE* loop = NewNode(BRANCH);
        // BACK has to be written directly after the loop BRANCH, since that place makes it the
        // operand.
        LinkTail(atom, loop);
        LinkTail(NewNode(BACK), atom);
        LinkTail(loop, NewNode(BRANCH));
        LinkTail(atom, NewNode(NOTHING));
    }
    else
    {
        // x? as (x | nothing)
        InsertNode(BRANCH, atom);
        LinkTail(atom, NewNode(BRANCH));
        // The NOTHING node is the operand of the second BRANCH and also its next node. It keeps
        // the list of alternatives apart from a BRANCH that may begin the following piece.
        BYTE* nothing = NewNode(NOTHING);
        LinkTail(atom, nothing);
        LinkOperandTail(atom, nothing);
    }
    ++m_parse;
    if (IsRepeat(*m_parse))
        return nullptr; // two operators in a row
    return atom;
}

BYTE* CRegExp::ParseAtom(int& flags)
{
    flags = WORST;
    const char c = *m_parse++;
    switch (c)
    {
    case '^':
        return NewNode(BOL);
    case '$':
        return NewNode(EOL);
    case '.':
        flags |= HASWIDTH | SIMPLE;
        return NewNode(ANY);
    case '[':
        return ParseSet(flags);
    case '(':
    {
        int inner = 0;
        BYTE* node = ParseExpression(TRUE, inner);
        if (!node)
            return nullptr;
        // SIMPLE is not passed on, so a repeated group takes the general loop, which goes through
        // its OPEN and CLOSE nodes each round.
        flags |= inner & (HASWIDTH | SPSTART);
        return node;
    }
    case '\0':
    case '|':
    case ')':
    // An operator with nothing before it, as in "*a", ends here.
    case '?':
    case '+':
    case '*':
        return nullptr;
    case '\\':
    {
        // The byte after the backslash stands for itself, whatever it is: "\d" matches the letter
        // d. A backslash at the very end is an error.
        if (*m_parse == '\0')
            return nullptr;
        BYTE* node = NewNode(EXACTLY);
        EmitByte(static_cast<BYTE>(*m_parse++));
        EmitByte(0);
        flags |= HASWIDTH | SIMPLE;
        return node;
    }
    default:
        --m_parse;
        return ParseLiteralRun(flags);
    }
}

BYTE* CRegExp::ParseSet(int& flags)
{
    BYTE* node = nullptr;
    if (*m_parse == '^')
    {
        node = NewNode(ANYBUT);
        ++m_parse;
    }
    else
        node = NewNode(ANYOF);
    // Right after "[" or "[^" these two are plain members, so "[]a]" holds "]" and "a".
    if (*m_parse == ']' || *m_parse == '-')
        EmitByte(static_cast<BYTE>(*m_parse++));
    while (*m_parse != '\0' && *m_parse != ']')
    {
        if (*m_parse != '-')
        {
            EmitByte(static_cast<BYTE>(*m_parse++));
            continue;
        }
        ++m_parse;
        // A "-" just before the closing bracket is a member, not a range.
        if (*m_parse == ']' || *m_parse == '\0')
        {
            EmitByte('-');
            continue;
        }
        // Ranges follow the order of signed 8-bit values on every processor. The start
        // was added as a member already; a NUL would end the set, and no text holds one.
        const int first = static_cast<signed char>(m_parse[-2]);
        // In "a-c" the pointer is at "c" and two bytes back is "a"; the loop adds "b" and "c". A
        // range from "a" (97) to byte 0xC3 (-61) counts as reversed and is refused.
        const int last = static_cast<signed char>(m_parse[0]);
        if (first > last)
            return nullptr;
        for (int value = first + 1; value <= last; ++value)
            if (value != 0)
                EmitByte(static_cast<BYTE>(value));
        ++m_parse;
    }
    EmitByte(0);
    if (*m_parse != ']')
        return nullptr;
    ++m_parse;
    flags |= HASWIDTH | SIMPLE;
    return node;
}

BYTE* CRegExp::ParseLiteralRun(int& flags)
{
    size_t length = std::strcspn(m_parse, METACHARACTERS);
    if (length == 0)
        return nullptr;
    // An operator after the run applies to its last character alone.
    if (length > 1 && IsRepeat(m_parse[length]))
    {
        // "abc*" gives the run "ab" now and leaves "c" for the next call, where the operator finds
        // it. A start of 0 means that the run is one multi-byte character, which stays whole.
        const size_t last = LastCharacterStart(std::string_view(m_parse, length));
        if (last > 0)
            length = last;
    }
    flags |= HASWIDTH;
    // SIMPLE is for single bytes only, because CountRepeats compares just the first byte of a
    // literal. A repeated multi-byte character uses the general loop.
    if (length == 1)
        flags |= SIMPLE;
    BYTE* node = NewNode(EXACTLY);
    for (size_t i = 0; i < length; ++i)
        EmitByte(static_cast<BYTE>(m_parse[i]));
    EmitByte(0);
    m_parse += length;
    return node;
}

void CRegExp::FindHints(int flags)
{
    m_firstCharacter = 0;
    m_bAnchored = FALSE;
    m_mustText = nullptr;
    m_mustLength = 0;
    const BYTE* first = m_program.get();
    const BYTE* next = NextNode(first);
    if (!next || Opcode(next) != END)
        return; // more than one top-level alternative
    // With a single alternative its first node decides: a literal gives the byte each match must
    // begin with, "^" means that only the start of the text can match.
    const BYTE* scan = Operand(first);
    if (Opcode(scan) == EXACTLY)
        m_firstCharacter = Operand(scan)[0];
    else if (Opcode(scan) == BOL)
        m_bAnchored = TRUE;
    // Only an expression that begins with a repeat gets a must text. For "x*ab.cde" it is "cde".
    // The walk stays on the chain and steps over the operands of BRANCH, STAR and PLUS, whose text
    // need not occur.
    if (!(flags & SPSTART))
        return;
    // The longest literal on the alternative's own chain; a later one of equal length wins.
    for (; scan; scan = NextNode(scan))
    {
        if (Opcode(scan) != EXACTLY)
            continue;
        const size_t length = std::strlen(Literal(scan));
        if (length >= m_mustLength)
        {
            m_mustText = Literal(scan);
            m_mustLength = length;
        }
    }
}

std::string_view CRegExp::GetMustText() const
{
    if (!m_mustText)
        return {};
    return std::string_view(m_mustText, m_mustLength);
}

// Points into the text given to Exec, so it is of use only after a match and while that text
// lives. Null means that the group took no part or that n is out of range.
const char* CRegExp::GetGroupStart(int n) const
{
    return n >= 0 && n < GROUPS ? m_groupStart[n] : nullptr;
}

const char* CRegExp::GetGroupEnd(int n) const
{
    return n >= 0 && n < GROUPS ? m_groupEnd[n] : nullptr;
}

// ---- search ----------------------------------------------------------------------------

int CRegExp::Exec(const char* text)
{
    // Reset once per search, not per start position, so the step limit covers all attempts
    // together.
    m_bGaveUp = FALSE;
    m_steps = 0;
    m_depth = 0;
    if (!text || !m_bCompiled || !m_bValid)
        return -1;
    if (m_mustText && !std::strstr(text, m_mustText))
        return -1;
    // "^" matches at this position only; a line break inside the text does not count as a start.
    m_lineStart = text;

    const char* found = nullptr;
    if (m_bAnchored)
    {
        if (TryAt(text))
            found = text;
    }
    else if (m_firstCharacter != 0)
    {
        const char first = static_cast<char>(m_firstCharacter);
        // The first position is tried without looking at its byte; strchr then jumps to the later
        // places where that byte occurs.
        if (TryAt(text))
            found = text;
        else if (*text != '\0')
            for (const char* s = std::strchr(text + 1, first); s && !m_bGaveUp;
                 s = std::strchr(s + 1, first))
                if (TryAt(s))
                {
                    found = s;
                    break;
                }
    }
    else
    {
        // The position of the final NUL is tried as well, so an empty match at the end is found:
        // "$" on "ab" gives 2.
        for (const char* s = text;; ++s)
        {
            if (TryAt(s))
            {
                found = s;
                break;
            }
            if (m_bGaveUp || *s == '\0')
                break;
        }
    }

    if (m_bGaveUp)
    {
        if (m_steps > STEP_LIMIT)
            LogWarning(__FILE__, __LINE__,
                       "Regular expression '%s' gave up after %lu steps: counted as no match",
                       m_expression.c_str(), STEP_LIMIT);
        else
            LogWarning(__FILE__, __LINE__,
                       "Regular expression '%s' gave up at %d levels of recursion: counted as "
                       "no match",
                       m_expression.c_str(), DEPTH_LIMIT);
        return -1;
    }
    return found ? static_cast<int>(found - text) : -1;
}

// Clears the marks before each attempt. On success MatchChain has left m_input just behind the
// match, which becomes the end of group 0.
BOOL CRegExp::TryAt(const char* position)
{
    m_input = position;
    std::fill(std::begin(m_groupStart), std::end(m_groupStart), nullptr);
    std::fill(std::begin(m_groupEnd), std::end(m_groupEnd), nullptr);
    if (!MatchChain(m_program.get()))
        return FALSE;
    m_groupStart[0] = position;
    m_groupEnd[0] = m_input;
    return TRUE;
}

BOOL CRegExp::CountStep()
{
    if (++m_steps <= STEP_LIMIT)
        return TRUE;
    m_bGaveUp = TRUE;
    return FALSE;
}

// Counts how often the operand fits from m_input on without moving m_input; the caller sets the
// position for each count it tries.
size_t CRegExp::CountRepeats(const BYTE* node)
{
    const char* scan = m_input;
    const BYTE* operand = Operand(node);
    switch (Opcode(node))
    {
    case ANY:
        scan += std::strlen(scan);
        break;
    case EXACTLY:
        while (*scan != '\0' && static_cast<BYTE>(*scan) == operand[0])
            ++scan;
        break;
    case ANYOF:
        while (*scan != '\0' && InSet(operand, *scan))
            ++scan;
        break;
    case ANYBUT:
        while (*scan != '\0' && !InSet(operand, *scan))
            ++scan;
        break;
    default:
        break;
    }
    return static_cast<size_t>(scan - m_input);
}

BOOL CRegExp::MatchChain(const BYTE* node)
{
    // Takes the level back on each way out of the function.
    struct SLevel
    {
        explicit SLevel(int& depth) : m_depth(depth) { ++m_depth; }
        ~SLevel() { --m_depth; }
        int& m_depth;
    } level(m_depth);
    // Giving up differs from a mismatch: callers test m_bGaveUp and stop instead of trying the
    // next choice.
    if (m_depth > DEPTH_LIMIT)
    {
        m_bGaveUp = TRUE;
        return FALSE;
    }

    // TRUE comes from END alone, directly or through a recursive call, so it means that everything
    // up to the end of the program matched, not just a part.
    for (const BYTE* scan = node; scan;)
    {
        if (!CountStep())
            return FALSE;
        const BYTE* next = NextNode(scan);
        const BYTE op = Opcode(scan);
        switch (op)
        {
        case BOL:
            if (m_input != m_lineStart)
                return FALSE;
            break;
        case EOL:
            if (*m_input != '\0')
                return FALSE;
            break;
        case ANY:
            if (*m_input == '\0')
                return FALSE;
            ++m_input;
            break;
        case ANYOF:
        case ANYBUT:
            // ANYOF needs the byte in the set and ANYBUT needs it outside; neither matches at the
            // end of the text.
            if (*m_input == '\0' || InSet(Operand(scan), *m_input) != (op == ANYOF))
                return FALSE;
            ++m_input;
            break;
        case EXACTLY:
        {
            const char* literal = Literal(scan);
            if (*literal != *m_input)
                return FALSE;
            const size_t length = std::strlen(literal);
            if (length > 1 && std::strncmp(literal, m_input, length) != 0)
                return FALSE;
            m_input += length;
            break;
        }
        case NOTHING:
        // BACK needs no work of its own, as NextNode has already followed it backwards.
        case BACK:
            break;
        case BRANCH:
            if (!next || Opcode(next) != BRANCH)
            {
                // Without a second alternative there is nothing to return to, so the loop goes on
                // into the operand without recursion.
                next = Operand(scan); // only this alternative
                break;
            }
            for (const BYTE* alternative = scan; alternative && Opcode(alternative) == BRANCH;
                 alternative = NextNode(alternative))
            {
                // A failed alternative may have moved m_input; the next one must begin at the same
                // place.
                const char* saved = m_input;
                if (MatchChain(Operand(alternative)))
                    return TRUE;
                if (m_bGaveUp)
                    return FALSE;
                m_input = saved;
            }
            return FALSE;
        case STAR:
        case PLUS:
        {
            // Only counts at which the required next byte follows are tried.
            const BYTE required = next && Opcode(next) == EXACTLY ? Operand(next)[0] : 0;
            const size_t minimum = op == STAR ? 0 : 1;
            const char* saved = m_input;
            size_t count = CountRepeats(Operand(scan));
            // The bytes scanned count as steps too, so long repeats use up the limit.
            m_steps += count;
            // Longest first. For "a*ab" on "aaab" the count starts at 3, where "b" follows instead
            // of the required "a"; at 2 the rest "ab" fits.
            for (; count >= minimum; --count)
            {
                if (!CountStep())
                    return FALSE;
                m_input = saved + count;
                if (required == 0 || static_cast<BYTE>(*m_input) == required)
                {
                    if (MatchChain(next))
                        return TRUE;
                    if (m_bGaveUp)
                        return FALSE;
                }
                // The count is unsigned: going below 0 would wrap to a huge number and the loop
                // for STAR would not end.
                if (count == 0)
                    break;
            }
            return FALSE;
        }
        case END:
            return TRUE;
        default:
            if ((op > OPEN && op < OPEN + GROUPS) || (op > CLOSE && op < CLOSE + GROUPS))
            {
                // The innermost (latest) round of a loop sets the mark first.
                const char*& mark = op < CLOSE ? m_groupStart[op - OPEN] : m_groupEnd[op - CLOSE];
                const char* saved = m_input;
                // The rest is matched first and the mark set on the way back, so a failed path
                // leaves no mark. For "(ab)*" on "abab" the second round sets group 1 to 2 and 4,
                // and the first finds it taken.
                if (!MatchChain(next))
                    return FALSE;
                if (!mark)
                    mark = saved;
                return TRUE;
            }
            return FALSE; // unknown opcode
        }
        scan = next;
    }
    return FALSE; // a node without a next node
}
