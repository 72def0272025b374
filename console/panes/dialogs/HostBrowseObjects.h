// The objects behind the items of the insert dialog's folder tree: the host at the root,
// its fixed drives, and their folders. Each owns its children; the tree's items point at
// them.
#pragma once

#include "common/model/QVObject.h"

#include <memory>
#include <string>
#include <vector>

class CFolder;

// Images of the folder tree (cells of bitmap 156).
enum EFolderTreeImage
{
    IMAGE_HOST = 0,
    IMAGE_DRIVE = 1,
    IMAGE_FOLDER = 2,
    IMAGE_HOST_EXPANDED = 3,
    IMAGE_DRIVE_EXPANDED = 4,
    IMAGE_FOLDER_EXPANDED = 5,
    IMAGE_WORKING = 6,
    FOLDER_TREE_IMAGES = 7,
};

using FolderList = std::vector<std::unique_ptr<CFolder>>;

class CHost : public CQVObject
{
  public:
    explicit CHost(std::string name) : m_name(std::move(name)) {}

    const std::string& GetName() const { return m_name; }
    // The CLocalDrive objects.
    FolderList& Drives() { return m_drives; }

  private:
    std::string m_name;
    FolderList m_drives;
};

class CFolder : public CQVObject
{
  public:
    // path ends with a backslash.
    explicit CFolder(std::string path) : m_path(std::move(path)) {}

    const std::string& GetPath() const { return m_path; }
    // The name after the parent's path, without the backslash.
    std::string GetName() const;
    FolderList& Children() { return m_children; }
    // The file paths last listed for the folder.
    std::vector<std::string>& Files() { return m_files; }
    virtual bool IsDrive() const { return false; }

  private:
    std::string m_path;
    FolderList m_children;
    std::vector<std::string> m_files;
};

class CLocalDrive : public CFolder
{
  public:
    // The path "%c:\" of the letter; the label cut to 32 characters.
    CLocalDrive(char letter, const std::string& label);

    char GetLetter() const { return GetPath().empty() ? '\0' : GetPath()[0]; }
    const std::string& GetLabel() const { return m_label; }
    // "%s (%c:)"
    std::string GetItemText() const;
    bool IsDrive() const override { return true; }

  private:
    std::string m_label;
};
