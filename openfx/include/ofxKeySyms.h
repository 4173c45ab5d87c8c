#ifndef QUORVANE_OFX_KEYSYMS_H
#define QUORVANE_OFX_KEYSYMS_H
/* Key codes of the interact key actions (kOfxPropKeySym); the values follow X11 keysyms. */

#define kOfxKey_Unknown 0x0
#define kOfxKey_space 0x020
#define kOfxKey_A 0x041
#define kOfxKey_a 0x061
#define kOfxKey_BackSpace 0xFF08
#define kOfxKey_Return 0xFF0D
#define kOfxKey_Escape 0xFF1B
#define kOfxKey_Left 0xFF51
#define kOfxKey_Up 0xFF52
#define kOfxKey_Right 0xFF53
#define kOfxKey_Down 0xFF54
#define kOfxKey_Delete 0xFFFF

#endif
