// Which pane serves which view id. The process lists, the program files and the rule editor
// have one persistent pane each for the frame's whole life; the other views get a new pane
// each time they are shown. Views whose panes are still to be built show an empty list.
#pragma once

#include "console/shell/ContentPane.h"

#include <functional>
#include <map>
#include <memory>

class CPaneRegistry
{
  public:
    using Factory = std::function<std::unique_ptr<CContentPane>(CQuillorvaneDoc&)>;

    // Every view with its pane class.
    explicit CPaneRegistry(CQuillorvaneDoc& doc);

    // Whether the view's pane lives for the frame's whole life.
    static BOOL IsPersistentView(UINT viewId);
    // The persistent pane of the view; nullptr for the others.
    CContentPane* GetPersistentPane(UINT viewId) const;
    // A new pane for a view that is not persistent (an empty one for unknown ids).
    std::unique_ptr<CContentPane> CreatePane(UINT viewId) const;

    // Puts a pane class in place for a view (a persistent view's pane is made at once).
    void SetFactory(UINT viewId, Factory factory);

  private:
    CQuillorvaneDoc& m_doc;
    std::map<UINT, Factory> m_factories;
    // By view id; allow and block rules share one.
    std::map<UINT, std::shared_ptr<CContentPane>> m_persistent;
};
