/* The Control Panel's side of an applet library: the messages the Control Panel sends to
 * `CPlApplet`, in their interface values, and the record an applet fills to describe itself.
 * Written for this tool set; the window handle is a window of the message layer. */
#ifndef CPAPPLET_CPL_H
#define CPAPPLET_CPL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CPL_HWND;   /* the Control Panel's window (message layer), 0 for none */
typedef intptr_t CPL_LPARAM; /* a number or the address of a record */
typedef int32_t CPL_LONG;

#define CPL_INIT 1u
#define CPL_GETCOUNT 2u
#define CPL_INQUIRE 3u
#define CPL_SELECT 4u
#define CPL_DBLCLK 5u
#define CPL_STOP 6u
#define CPL_EXIT 7u
#define CPL_NEWINQUIRE 8u

/* What an applet tells about itself at CPL_NEWINQUIRE (244 bytes). The icon is the number
 * of the applet's icon; texts are NUL-terminated. */
typedef struct CPL_NEWCPLINFO {
    uint32_t dwSize;
    uint32_t dwFlags;
    uint32_t dwHelpContext;
    uint32_t lData;
    uint32_t hIcon;
    char szName[32];
    char szInfo[64];
    char szHelpFile[128];
} CPL_NEWCPLINFO;

/* The entry point every applet library exports. */
typedef CPL_LONG (*CPL_APPLET_PROC)(CPL_HWND hwndCPl, uint32_t uMsg, CPL_LPARAM lParam1, CPL_LPARAM lParam2);
CPL_LONG CPlApplet(CPL_HWND hwndCPl, uint32_t uMsg, CPL_LPARAM lParam1, CPL_LPARAM lParam2);

#ifdef __cplusplus
}
#endif

#endif /* CPAPPLET_CPL_H */
