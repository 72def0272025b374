// The base of the overview panes: a list of entries, each opening a node of the host tree
// (its view id and label), with images that follow the list style (32 pixels for large
// icons, else 16). A double click or Enter on an entry selects its node.
#pragma once

#include "console/panes/PaneListView.h"

#include <QIcon>
#include <QString>
#include <QStyle>

#include <span>
#include <string>
#include <vector>

class COverviewPane : public CPaneListView
{
  public:
    using CPaneListView::CPaneListView;

    // WM_SET_LIST_STYLE: the entries' images in the size of the new style.
    LRESULT WindowProc(CWindowMessage& msg) override;

  protected:
    struct CColumn
    {
        const char* title;
        int width;
    };
    struct CEntry
    {
        std::string label;
        int view;
        // The texts of the columns after the first.
        std::vector<std::string> cells = {};
    };

    virtual std::vector<CColumn> Columns() const = 0;
    virtual std::vector<CEntry> Entries() const = 0;
    // The image of an entry opening view, at pixels.
    virtual QIcon EntryImage(int view, int pixels) const = 0;

    // Lays out the columns and fills the entries in the images of the list's style.
    void OnCreate() override;
    void OnDoubleClick(int row) override;
    BOOL OnKeyDown(int key, BOOL shift) override;

  private:
    void SetImages(int pixels);
    void Open(int row);
};

// An overview of a fixed table of entries in one column, with the style's standard images.
class CFixedOverviewPane : public COverviewPane
{
  public:
    struct CFixedEntry
    {
        const char* label;
        int view;
        QStyle::StandardPixmap image;
    };

  protected:
    CFixedOverviewPane(CQuillorvaneDoc& doc, CColumn column, std::span<const CFixedEntry> entries);

    std::vector<CColumn> Columns() const override { return {m_column}; }
    std::vector<CEntry> Entries() const override;
    QIcon EntryImage(int view, int pixels) const override;

  private:
    CColumn m_column;
    std::span<const CFixedEntry> m_entries;
};
