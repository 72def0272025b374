// The console's regular-expression engine on script patterns: 1,000 patterns over 10,000
// command lines, beside the same matches through std::regex (ECMAScript) as the reference.
// Also the road the console takes for one process (FindScriptPattern compiles every
// pattern of the list for each command line), beside the same road through std::regex.
#include "console/shell/RegExp.h"
#include "console/shell/ScriptPatternMatch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace
{
// Times two regular-expression engines on the same generated patterns and command lines and checks
// that they find the same matches. SCorpus, built once on first use, holds each pattern as text,
// as an expression and compiled for both engines. Each benchmark leaves its match totals in
// Found() under a name of its own, while CRatioReporter collects the times by benchmark function
// name. After the runs, Summary joins the two by those fixed names, prints the ratios and gives
// main its exit status, so a renamed benchmark or key must be changed there too.
constexpr int kPatterns = 1000;
constexpr int kLines = 10000;
// The road compiles every pattern for each line, std::regex at some 50 us a pattern: a
// fiftieth of the lines keeps that part of the run short.
constexpr int kRoadLines = 200;

const char* const kExtensions[] = {"vbs", "js",  "ps1", "bat", "cmd", "wsf",
                                   "hta", "vbe", "jse", "py",  "pl",  "rb"};
constexpr int kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

// The engine's metacharacters taken literally: how a plain text becomes an expression.
std::string Literal(const std::string& text)
{
    std::string e;
    for (const char c : text)
    {
        // The backslash goes in front of the character: \job15. becomes \\job15\. and then matches
        // only that text.
        if (std::string_view("^$.[()|?+*\\").find(c) != std::string_view::npos)
            e += '\\';
        e += c;
    }
    return e;
}

// Written in the syntax both engines read alike (a backslash only before punctuation).
CScriptPattern PatternOf(int i)
{
    const std::string n = std::to_string(i);
    const char* ext = kExtensions[i % kExtensionCount];
    // Ten shapes take equal shares of the list: 0 to 3 are wildcards, 4 and 5 plain text, 6 to 9
    // regular expressions. The extension turns over every 12 instead, so i = 20 gives *.jse (20 %
    // 12 = 8).
    switch (i % 10)
    {
    case 0:
        return {std::string("*.") + ext, 0};
    case 1:
        return {"*\\scripts" + n + "\\*." + ext, 0};
    case 2:
        return {"?script" + n + ".exe *", 0};
    case 3:
        return {"*\\Tools" + std::to_string(i % 50) + "\\job" + n + "_*", 0};
    case 4:
        return {"runner" + n + ".exe", 0};
    case 5:
        return {"\\job" + n + ".", 0};
    case 6:
        return {"^[A-Z]:\\\\Tools" + n + "\\\\.*\\.(vbs|js)$", 1};
    case 7:
        return {"(w|c)script\\.exe .*\\\\job" + n + "\\." + ext, 1};
    case 8:
        return {"job[0-9]+_" + n + "\\.ps1", 1};
    default:
        return {"-File [^ ]*" + n + "[a-z]*\\.(ps1|psm1)", 1};
    }
}

// The different moduli keep the numbers out of step with the six shapes, so patterns meet both
// hits and misses. For i = 2144 the shape is 2, n is 150, k is 44 and m is 8 (15008 % 1000), so
// the line ends in C:\Tools44\job150_8.ps1, which the pattern made from 8, job[0-9]+_8\.ps1,
// matches.
std::string CommandLineOf(int i)
{
    const std::string n = std::to_string(i % 997);
    const std::string k = std::to_string(i % 50);
    const std::string m = std::to_string(i * 7 % 1000);
    const char* ext = kExtensions[i % kExtensionCount];
    switch (i % 6)
    {
    case 0:
        return "C:\\Windows\\System32\\wscript.exe C:\\Users\\u" + n + "\\scripts" + k + "\\job" +
               m + "." + ext + " /q";
    case 1:
        return "\"C:\\Program Files\\Vendor" + k + "\\app" + m + ".exe\" -x " + n;
    case 2:
        return "powershell.exe -NoProfile -File C:\\Tools" + k + "\\job" + n + "_" + m + ".ps1";
    case 3:
        return "C:\\Windows\\System32\\cscript.exe //nologo D:\\Tools" + m + "\\run" + n + ".js";
    case 4:
        return "C:\\Windows\\explorer.exe /select,C:\\Users\\u" + n + "\\Documents\\report" + m +
               ".docx";
    default:
        return "runner" + m + ".exe --config C:\\ProgramData\\runner\\" + n + ".cfg";
    }
}

// The expression the engine searches for a pattern of any kind.
std::string ExpressionOf(const CScriptPattern& p)
{
    // This must be asked first, since a regular expression may itself contain * or ? and would be
    // taken for a wildcard below.
    if (p.IsRegex())
        return p.GetPattern();
    if (p.GetPattern().find_first_of("*?") == std::string::npos)
        return Literal(p.GetPattern());
    return WildcardToRegExp(p.GetPattern());
}

// The first four vectors run in parallel: index i is the same pattern in each, so an entry must be
// added to all of them or to none.
struct SCorpus
{
    SCorpus()
    {
        for (int i = 0; i < kPatterns; ++i)
        {
            patterns.push_back(PatternOf(i));
            expressions.push_back(ExpressionOf(patterns.back()));
            engines.push_back(std::make_unique<CRegExp>());
            // A pattern that fails here is reported but keeps its place, so the indexes still line
            // up. The std::regex below throws on an expression it cannot read.
            if (!engines.back()->Compile(expressions.back().c_str()))
                std::fprintf(stderr, "does not compile: %s\n", expressions.back().c_str());
            references.emplace_back(expressions.back(), std::regex::ECMAScript);
        }
        for (int i = 0; i < kLines; ++i)
            lines.push_back(CommandLineOf(i));
    }
    std::vector<CScriptPattern> patterns;
    std::vector<std::string> expressions;
    std::vector<std::unique_ptr<CRegExp>> engines;
    std::vector<std::regex> references;
    std::vector<std::string> lines;
};

// The benchmarks call this before their timed loops, so building the corpus does not count towards
// their times.
SCorpus& Corpus()
{
    static SCorpus corpus;
    return corpus;
}

// What each benchmark found, so that the two engines can be seen to agree.
struct SFound
{
    // Position 0 is a match at the start of the line; only negative values mean no match. Summing
    // the positions shows engines that match equally often but in different places: 3, -1 and 0
    // give 2 matches and a sum of 3.
    void Add(long long position)
    {
        if (position < 0)
            return;
        ++matches;
        positions += position;
    }
    long long matches = 0;
    long long positions = 0;
};
// Filled by the benchmarks and read by Compare after the runs, so it has to outlive them both.
std::map<std::string, SFound>& Found()
{
    static std::map<std::string, SFound> found;
    return found;
}

void BM_EngineMatches(benchmark::State& state)
{
    SCorpus& c = Corpus();
    SFound found;
    for (auto _ : state)
    {
        // Starts afresh in each iteration, so the totals describe one pass and can be compared
        // with a benchmark that runs a different number of iterations.
        found = {};
        for (auto& engine : c.engines)
            for (const std::string& line : c.lines)
            {
                found.Add(engine->Exec(line.c_str()));
            }
    }
    Found()["engine"] = found;
    // One item is one pattern tried on one line, whether it matches or not.
    state.SetItemsProcessed(state.iterations() * kPatterns * kLines);
    state.counters["matches"] = static_cast<double>(found.matches);
}
BENCHMARK(BM_EngineMatches)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StdRegexMatches(benchmark::State& state)
{
    SCorpus& c = Corpus();
    SFound found;
    for (auto _ : state)
    {
        found = {};
        std::smatch m;
        for (const std::regex& reference : c.references)
            for (const std::string& line : c.lines)
                found.Add(std::regex_search(line, m, reference) ? m.position(0) : -1);
    }
    Found()["std::regex"] = found;
    state.SetItemsProcessed(state.iterations() * kPatterns * kLines);
    state.counters["matches"] = static_cast<double>(found.matches);
}
BENCHMARK(BM_StdRegexMatches)->Unit(benchmark::kMillisecond)->Iterations(1);

// Uses the first 200 lines against the whole pattern list. The result is added as a match
// position, with a negative value for no match, as in the reference below.
void BM_FindScriptPattern(benchmark::State& state)
{
    SCorpus& c = Corpus();
    SFound found;
    for (auto _ : state)
    {
        found = {};
        for (int i = 0; i < kRoadLines; ++i)
        {
            found.Add(FindScriptPattern(c.lines[static_cast<size_t>(i)], TRUE, c.patterns));
        }
    }
    Found()["road engine"] = found;
    state.SetItemsProcessed(state.iterations() * kRoadLines);
    state.counters["matches"] = static_cast<double>(found.matches);
}
BENCHMARK(BM_FindScriptPattern)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same road with std::regex built for each pattern, as the engine is compiled.
void BM_StdRegexFindScriptPattern(benchmark::State& state)
{
    SCorpus& c = Corpus();
    SFound found;
    for (auto _ : state)
    {
        found = {};
        std::smatch m;
        for (int i = 0; i < kRoadLines; ++i)
        {
            const std::string& line = c.lines[static_cast<size_t>(i)];
            long long position = -1;
            for (const CScriptPattern& p : c.patterns)
            {
                // Plain text is searched for directly, without building an expression, so the
                // reference pays for std::regex just on the other patterns.
                if (!p.IsRegex() && p.GetPattern().find_first_of("*?") == std::string::npos)
                {
                    const size_t at = line.find(p.GetPattern());
                    position = at == std::string::npos ? -1 : static_cast<long long>(at);
                }
                else if (std::regex_search(line, m,
                                           std::regex(ExpressionOf(p), std::regex::ECMAScript)))
                    position = m.position(0);
                // The first matching pattern in list order decides, and the rest are not compiled
                // for this line. It also means position is still -1 whenever a further pattern is
                // tried.
                if (position >= 0)
                    break;
            }
            found.Add(position);
        }
    }
    Found()["road std::regex"] = found;
    state.SetItemsProcessed(state.iterations() * kRoadLines);
    state.counters["matches"] = static_cast<double>(found.matches);
}
BENCHMARK(BM_StdRegexFindScriptPattern)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints, after the table, the time per match and each engine's ratio to its reference.
class CRatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Keys the times by the bare function name, without suffixes such as the iteration count,
        // so that Summary can look them up. The accumulated time is in seconds over all
        // iterations: 6 seconds in 3 iterations is stored as 2.
        for (const Run& run : runs)
            if (run.iterations > 0)
                m_seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }

    // Returns 0 if the compared engines agree and 1 if any pair differs. A pair is left out when a
    // filter kept one of its benchmarks from running, so at() and Compare find both entries.
    int Summary() const
    {
        int status = 0;
        // A double, so the divisions below keep fractions. There are 10 million pairs, so a pass
        // of one second comes to 100 ns per match.
        const double pairs = static_cast<double>(kPatterns) * kLines;
        if (Has("BM_EngineMatches") && Has("BM_StdRegexMatches"))
        {
            const double ours = m_seconds.at("BM_EngineMatches");
            const double reference = m_seconds.at("BM_StdRegexMatches");
            std::printf("engine: %.1f ns per match, std::regex: %.1f ns per match "
                        "(%d patterns x %d command lines); std::regex / engine = %.2f\n",
                        ours * 1e9 / pairs, reference * 1e9 / pairs, kPatterns, kLines,
                        reference / ours);
            status |= Compare("engine", "std::regex");
        }
        if (Has("BM_FindScriptPattern") && Has("BM_StdRegexFindScriptPattern"))
        {
            const double ours = m_seconds.at("BM_FindScriptPattern");
            const double reference = m_seconds.at("BM_StdRegexFindScriptPattern");
            std::printf("FindScriptPattern: %.1f us per command line, std::regex road: %.1f us "
                        "per command line; std::regex / engine = %.2f\n",
                        ours * 1e6 / kRoadLines, reference * 1e6 / kRoadLines, reference / ours);
            status |= Compare("road engine", "road std::regex");
        }
        return status;
    }

  private:
    bool Has(const std::string& name) const { return m_seconds.count(name) != 0; }

    // Agreement needs equal match counts and equal position sums; it compares totals, not
    // individual lines.
    static int Compare(const std::string& a, const std::string& b)
    {
        const SFound& x = Found()[a];
        const SFound& y = Found()[b];
        if (x.matches == y.matches && x.positions == y.positions)
        {
            std::printf("  %s and %s agree: %lld matches\n", a.c_str(), b.c_str(), x.matches);
            return 0;
        }
        std::printf("  %s and %s DISAGREE: %lld matches (positions %lld) against %lld (%lld)\n",
                    a.c_str(), b.c_str(), x.matches, x.positions, y.matches, y.positions);
        return 1;
    }

    std::map<std::string, double> m_seconds;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The exit status carries the comparison, so a script can notice a disagreement without
    // reading the output.
    return reporter.Summary();
}
