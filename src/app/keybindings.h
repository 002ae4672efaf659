#pragma once

#include <Qt>

namespace app {

// Which modifiers a key binding asks for: all of `required` held, none of `forbidden`. Any other
// modifier is not looked at, so Ctrl+Q still quick-saves and the keypad's - still zooms.
struct ModifierRule
{
    Qt::KeyboardModifiers required;
    Qt::KeyboardModifiers forbidden;

    bool matches(Qt::KeyboardModifiers held) const
    {
        return (held & required) == required && !(held & forbidden);
    }
};

// Whether some press can satisfy both rules at once.
inline bool overlap(const ModifierRule &a, const ModifierRule &b)
{
    return !((a.required | b.required) & (a.forbidden | b.forbidden));
}

// One row of the key table: a key, the modifiers it asks for, the input's name in the README's
// and the manual page's table, and what it does to the window.
template <class Window> struct KeyBinding
{
    int key;
    ModifierRule rule;
    const char *input;
    void (*action)(Window &);
};

} // namespace app
