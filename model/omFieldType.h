#pragma once

// Type codes of the field kinds, as the structure carries them in "t".
// Codes that are not listed (6, 7, 11 to 19 and all others) have no class.
namespace Enums {
enum FieldType : int {
    FT_String = 1,
    FT_Number = 2,
    FT_Date = 3,
    FT_Text = 4,
    FT_Time = 5,
    FT_Radio = 8,
    FT_Composite = 9,
    FT_ObjLink = 10,
    FT_Label = 20,
    FT_Combi = 21,
    FT_File = 22,
    FT_Paint = 23,
    FT_Calc = 24,
    FT_Period = 25,
    FT_FieldLink = 26,
    FT_SMS = 27,
    FT_Exec = 28,
    FT_Hint = 29,
    FT_Condition = 30,
    FT_Group = 31
};
}
