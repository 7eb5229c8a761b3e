#pragma once

// Kinds of form, as the structure carries them in "t". No other code is
// produced or accepted.
namespace Enums {
enum FormType : int {
    FM_Link = 1,
    FM_Res = 2,
    FM_Bal = 3,
    FM_Html = 4,
    FM_SMS = 5,
    FM_EmailNotify = 6
};
}
