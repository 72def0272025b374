// The console's regular-expression engine: a compiler that turns an expression into a
// compact program of nodes, and a recursive backtracking matcher that runs the program
// over an 8-bit text.
//
// Syntax: "^" "$" "." "[set]" "[^set]" "(...)" "|" "?" "+" "*" and "\\" before any byte
// to take it literally; every other byte stands for itself. At most 9 groups.
#pragma once

#include "platform/base/Types.h"

#include <memory>
#include <string>
#include <string_view>

class CRegExp
{
  public:
    // Opcodes of the program's nodes. A node is the opcode, a signed 16-bit little-endian
    // offset to the next node (0: none; backwards for BACK, forwards for every other
    // opcode) and, for EXACTLY, ANYOF and ANYBUT, the operand's bytes ended by a NUL.
    static constexpr BYTE END = 0;
    static constexpr BYTE BOL = 1;
    static constexpr BYTE EOL = 2;
    static constexpr BYTE ANY = 3;
    static constexpr BYTE ANYOF = 4;
    static constexpr BYTE ANYBUT = 5;
    static constexpr BYTE BRANCH = 6;
    static constexpr BYTE BACK = 7;
    static constexpr BYTE EXACTLY = 8;
    static constexpr BYTE NOTHING = 9;
    static constexpr BYTE STAR = 10;
    static constexpr BYTE PLUS = 11;
    static constexpr BYTE OPEN = 20;  // OPEN + n starts group n (1 to 9)
    static constexpr BYTE CLOSE = 30; // CLOSE + n ends group n

    // Entry 0 is the whole match, entries 1 to 9 the parenthesised groups.
    static constexpr int GROUPS = 10;

    // A search gives up past these limits, so that no pattern from a host's settings can
    // hold the console: the search counts as no match and one warning is logged. The step
    // limit bounds the time of a search, the depth limit the stack of its recursion.
    static constexpr unsigned long STEP_LIMIT = 1000000;
    static constexpr int DEPTH_LIMIT = 5000;

    CRegExp();
    ~CRegExp();
    CRegExp(const CRegExp&) = delete;
    CRegExp& operator=(const CRegExp&) = delete;

    // This object on success; nullptr for a NULL expression, a syntax error, more than 9
    // groups or a program too large for its 16-bit offsets. Frees the previous program.
    CRegExp* Compile(const char* expression);
    // The byte position in text where the first match begins; -1 when nothing matches, for
    // a NULL text, before any compilation, after a failed one, and when the search gave up.
    int Exec(const char* text);

    // Group n of the last search (0 the whole match): pointers into its text, nullptr when
    // the group was not set. Valid only while that text lives.
    const char* GetGroupStart(int n) const;
    const char* GetGroupEnd(int n) const;
    // TRUE when the last search stopped at a limit.
    BOOL HasGivenUp() const { return m_bGaveUp; }

    // The search hints: the byte every match begins with (0: none), whether only the
    // text's start can match, and a literal every match contains (empty: none).
    BYTE GetFirstCharacter() const { return m_firstCharacter; }
    BOOL IsAnchored() const { return m_bAnchored; }
    std::string_view GetMustText() const;

    // The compiled program (nullptr and 0 when there is none).
    const BYTE* GetProgram() const { return m_program.get(); }
    size_t GetProgramSize() const { return m_programSize; }

  private:
    // Parser flags passed upwards.
    static constexpr int WORST = 0;
    static constexpr int HASWIDTH = 1; // never matches the empty text
    static constexpr int SIMPLE = 2;   // one node that STAR or PLUS can take directly
    static constexpr int SPSTART = 4;  // contains a repetition

    // Compiler: one grammar for the sizing pass and the emitting pass.
    BYTE* ParseExpression(BOOL parenthesised, int& flags);
    BYTE* ParseBranch(int& flags);
    BYTE* ParsePiece(int& flags);
    BYTE* ParseAtom(int& flags);
    BYTE* ParseSet(int& flags);
    BYTE* ParseLiteralRun(int& flags);
    BYTE* NewNode(BYTE opcode);
    void EmitByte(BYTE value);
    void InsertNode(BYTE opcode, BYTE* before);
    void LinkTail(BYTE* chain, const BYTE* target);
    void LinkOperandTail(BYTE* node, const BYTE* target);
    void FindHints(int flags);

    // Matcher.
    BOOL TryAt(const char* position);
    BOOL MatchChain(const BYTE* node);
    size_t CountRepeats(const BYTE* node);
    BOOL CountStep();
    void Clear();

    BOOL m_bEmitting = FALSE;
    BOOL m_bCompiled = FALSE;
    // Whether the last compilation gave a program; a failed one matches nothing.
    BOOL m_bValid = FALSE;
    const char* m_groupStart[GROUPS] = {};
    const char* m_groupEnd[GROUPS] = {};
    BYTE m_firstCharacter = 0;
    BOOL m_bAnchored = FALSE;
    const char* m_mustText = nullptr;
    size_t m_mustLength = 0;
    std::unique_ptr<BYTE[]> m_program;
    size_t m_programSize = 0;
    const char* m_parse = nullptr;
    int m_groupCount = 1;
    BYTE* m_emit = nullptr;
    BYTE m_dummy[3] = {NOTHING, 0, 0};
    size_t m_size = 0;
    BOOL m_bOverrun = FALSE;
    const char* m_input = nullptr;
    const char* m_lineStart = nullptr;

    // For the give-up warning.
    std::string m_expression;
    unsigned long m_steps = 0;
    int m_depth = 0;
    BOOL m_bGaveUp = FALSE;
};
