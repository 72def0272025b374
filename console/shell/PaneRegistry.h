// Which pane serves which view id. The process lists, the program files and the rule editor
// have one persistent pane each for the frame's whole life; the other views get a new pane
// each time they are shown. Views whose panes are still to be built show an empty list.
#pragma once

#include "console/panes/PaneView.h"

#include <functional>
#include <map>
#include <memory>

class CPaneRegistry
{
  public:
    using Factory = std::function<std::unique_ptr<CPaneView>(CQuillorvaneDoc&)>;

    // Every view with its pane class.
    explicit CPaneRegistry(CQuillorvaneDoc& doc);

    // Whether the view's pane lives for the frame's whole life.
    static BOOL IsPersistentView(int viewId);
    // The persistent pane of the view; nullptr for the others.
    CPaneView* GetPersistentPane(int viewId) const;
    // A new pane for a view that is not persistent (an empty one for unknown ids).
    std::unique_ptr<CPaneView> CreatePane(int viewId) const;

    // Puts a pane class in place for a view (a persistent view's pane is made at once).
    void SetFactory(int viewId, Factory factory);

  private:
    CQuillorvaneDoc& m_doc;
    std::map<int, Factory> m_factories;
    // By view id; allow and block rules share one.
    std::map<int, std::shared_ptr<CPaneView>> m_persistent;
};

// Whether the pane's list style follows the view-style commands: the overviews of the process
// lists and the settings, and the rules list. The record panes keep their columns.
BOOL IsListPane(const CPaneView* pane);
