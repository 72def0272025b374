/*
 * Builds the rows of the rules overview from the document's rules and picks an image for each.
 * Entries gives every row a view id that depends on the rule's type, and EntryImage turns that id
 * into a picture.
 */
#include "console/panes/rules/FrmRules.h"

#include "common/model/Rule.h"
#include "console/panes/rules/QuarantineRule.h"
#include "console/panes/rules/RuleImages.h"
#include "console/shell/QuillorvaneDoc.h"
#include "console/shell/ViewIds.h"

std::vector<COverviewPane::CColumn> CFrmRules::Columns() const
{
    return {{"Name", 250}, {"Type", 250}};
}

std::vector<COverviewPane::CEntry> CFrmRules::Entries() const
{
    std::vector<CEntry> entries;
    const auto& rules = GetDocument().GetRules();
    // The document's order is walked backwards, and the certificates row is added after the loop
    // so that it stays last.
    for (auto it = rules.rbegin(); it != rules.rend(); ++it)
    {
        const CRule& rule = **it;
        if (CQuarantineRule::IsRule(&rule))
            continue;
        entries.push_back({rule.GetName(),
                           rule.GetType() != RULE_TYPE_ALLOW ? VIEW_BLOCK_RULE : VIEW_ALLOW_RULE,
                           {rule.GetTypeName()}});
    }
    entries.push_back({"Certificates", VIEW_CERTIFICATES, {"Certificates"}});
    return entries;
}

QIcon CFrmRules::EntryImage(int view, int pixels) const
{
    // Any view that is not a rule view gets the certificates image.
    const ERuleImage image = view == VIEW_BLOCK_RULE   ? ERuleImage::Block
                             : view == VIEW_ALLOW_RULE ? ERuleImage::Allow
                                                       : ERuleImage::Certificates;
    return RuleImage(image, pixels);
}
