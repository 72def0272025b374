// The engine against std::regex (ECMAScript) on generated expressions of the syntax both
// share: where the first match begins and where it ends must agree, since both take the
// first way through the alternatives and loops that works.
#include "console/shell/RegExp.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

namespace
{
// A generated part of an expression: whether it never matches the empty text, and whether
// it holds a loop.
struct SPart
{
    std::string text;
    bool width = false;
    bool loop = false;
};

class CExpressionMaker
{
  public:
    explicit CExpressionMaker(unsigned seed) : m_random(seed) {}

    // An expression that the engine compiles: "*" and "+" only after a part that cannot
    // match the empty text, at most 9 groups, no operator on an anchor (ECMAScript refuses
    // that). No loop inside a loop, so that the cases stay quick.
    std::string Make()
    {
        m_groups = 0;
        return Expression(0).text;
    }

    std::string Text()
    {
        static const char letters[] = "abcx.-";
        std::string text;
        for (int n = Pick(13); n > 0; --n)
            text += letters[Pick(6)];
        return text;
    }

  private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    SPart Expression(int depth)
    {
        SPart e{"", true, false};
        for (int n = 1 + Pick(depth == 0 ? 3 : 2), i = 0; i < n; ++i)
        {
            const SPart branch = Branch(depth);
            e.text += (i ? "|" : "") + branch.text;
            e.width = e.width && branch.width;
            e.loop = e.loop || branch.loop;
        }
        return e;
    }

    SPart Branch(int depth)
    {
        SPart b;
        for (int n = Pick(8) == 0 ? 0 : 1 + Pick(4); n > 0; --n)
        {
            const SPart piece = Piece(depth);
            b.text += piece.text;
            b.width = b.width || piece.width;
            b.loop = b.loop || piece.loop;
        }
        return b;
    }

    SPart Piece(int depth)
    {
        bool anchor = false;
        SPart atom = Atom(depth, anchor);
        if (anchor)
            return atom;
        switch (Pick(atom.width && !atom.loop ? 6 : 4))
        {
        case 0:
            return {atom.text + "?", false, atom.loop};
        case 4:
            return {atom.text + "*", false, true};
        case 5:
            return {atom.text + "+", true, true};
        default:
            return atom;
        }
    }

    SPart Atom(int depth, bool& anchor)
    {
        switch (Pick(depth < 2 && m_groups < 9 ? 12 : 10))
        {
        case 0:
            anchor = true;
            return {Pick(2) ? "^" : "$", false, false};
        case 1:
            return {".", true, false};
        case 2:
            return {"\\.", true, false};
        case 3:
            return {Pick(2) ? "[abc]" : "[^ab]", true, false};
        case 4:
            return {Pick(2) ? "[a-c]" : "[-x]", true, false};
        case 10:
        case 11:
        {
            ++m_groups;
            SPart inner = Expression(depth + 1);
            inner.text = "(" + inner.text + ")";
            return inner;
        }
        default:
            return {std::string(1, "abcx-"[Pick(5)]), true, false};
        }
    }

    std::mt19937 m_random;
    int m_groups = 0;
};

TEST(RegExpReferenceTest, AgreesWithStdRegexOnGeneratedExpressions)
{
    CExpressionMaker maker(20240611);
    int matches = 0;
    int comparisons = 0;
    int gaveUp = 0;
    for (int e = 0; e < 1200; ++e)
    {
        const std::string expression = maker.Make();
        CRegExp ours;
        ASSERT_NE(ours.Compile(expression.c_str()), nullptr) << expression;
        const std::regex reference(expression, std::regex::ECMAScript);
        for (int t = 0; t < 30; ++t)
        {
            const std::string text = maker.Text();
            std::smatch m;
            const bool found = std::regex_search(text, m, reference);
            const int position = ours.Exec(text.c_str());
            if (ours.HasGivenUp())
            {
                // Loops inside loops can explode on a dozen bytes; the limit has its own tests.
                ++gaveUp;
                continue;
            }
            ++comparisons;
            ASSERT_EQ(position, found ? static_cast<int>(m.position(0)) : -1)
                << "'" << expression << "' on '" << text << "'";
            if (!found)
                continue;
            ++matches;
            ASSERT_EQ(ours.GetGroupEnd(0) - ours.GetGroupStart(0), m.length(0))
                << "'" << expression << "' on '" << text << "'";
        }
    }
    // The generated cases must exercise both answers.
    EXPECT_GT(matches, comparisons / 5);
    EXPECT_LT(matches, comparisons * 4 / 5);
    EXPECT_LT(gaveUp, comparisons / 100);
}
} // namespace
