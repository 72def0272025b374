// Blocks of zero-ended texts as the tray and the notification centre pass them in
// WM_COPYDATA: each text is read only when its zero lies inside the bytes received.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The first count texts of the block; false when one does not end inside it.
bool SplitPackedTexts(const void* data, size_t size, size_t count,
                      std::vector<std::string_view>& texts);
// The texts, each followed by a zero byte.
std::string PackTexts(const std::vector<std::string_view>& texts);
