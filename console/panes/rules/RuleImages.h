// The images of the rules list: a block rule, an allow rule and the trusted signers, drawn
// at 16 or 32 pixels on a transparent ground.
#pragma once

#include <QIcon>

enum class ERuleImage
{
    Block = 7,
    Allow = 8,
    Certificates = 9,
};

QIcon RuleImage(ERuleImage image, int pixels);
