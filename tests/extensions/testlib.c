/* A native extension library for the extension tests: one exported function per call form,
 * a function named with "RegisterCallbacks", an initialise entry point that records the
 * runner interface it was handed, start and end functions, and a function of the built-in
 * signature; it notes the current folder while it loads. Every form records what it received:
 * the text forms return that record, the number forms a checksum of it (argument i counts
 * (i + 1) times its value, a text (i + 1) times 1000 times its length, a null text (i + 1)
 * times -1). */
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Incoming arguments become a readable text and a weighted checksum in shared static state, so a
   caller can check that each one arrived in its place and with its type. Each call form resets
   that state, feeds its arguments in order and returns one of the two results. Separately, the
   initialise entry point copies the caller's table of function pointers, and the later functions
   call services out of that copy by slot number, so it has to run before them. One thread, started
   at initialisation, also uses the copy and is joined on request or at unload. */
#define EXPORT __attribute__((visibility("default")))

/* The text record, shared by the call forms. A pointer returned from it stays valid, but its
   contents change at the next call form. */
static char g_last[4096];
/* Length of the accepted text in g_last, without the terminator; the next piece is written from
   here. */
static size_t g_used;
static double g_sum;
/* Zero-based position of the argument being recorded. It gives the checksum its weight and tells
   Append whether a comma is due. */
static int g_index;

/* Has to run first in each call form, or the new arguments would be added to the previous call's
   record and weighted by its positions. Terminating g_last here is what gives a form without
   arguments an empty text and a sum of 0. */
static void Begin(void) { g_used = 0; g_last[0] = 0; g_sum = 0; g_index = 0; }
static void Append(const char* text)
{
    /* The comma depends on g_index and not on g_used, so the first argument gets none and each
       later one does. */
    int n = snprintf(g_last + g_used, sizeof g_last - g_used, "%s%s", g_index ? "," : "", text);
    /* snprintf returns the length the piece needed, not what was written. g_used therefore moves
       only when the whole piece and its terminator fitted; otherwise it stays, and the next piece
       is written over the cut one. */
    if (n > 0 && g_used + (size_t)n < sizeof g_last) g_used += (size_t)n;
    ++g_index;
}
static void PutD(double v)
{
    char b[64];
    /* %g keeps six significant digits, so 1234567 is recorded as 1.23457e+06 while the checksum
       below uses the full value. */
    snprintf(b, sizeof b, "%g", v);
    /* The sum is updated before Append, because Append advances g_index. As the second argument, 3
       adds 2 * 3 = 6. */
    g_sum += (g_index + 1) * v;
    Append(b);
}
/* Records a text in single quotes and a null without them, so a null pointer and the text "null"
   differ in the record as well as in the checksum. */
static void PutS(const char* s)
{
    char b[600];
    if (!s) {
        /* A null as the third argument takes 3 from the sum, whereas an empty text adds 0, so the
           number forms tell the two apart. */
        g_sum -= g_index + 1;
        Append("null");
        return;
    }
    /* Up to 597 characters fit together with both quotes and the terminator. A longer text is cut
       and loses its closing quote in the record, but the checksum still counts its full length. */
    snprintf(b, sizeof b, "'%s'", s);
    g_sum += (g_index + 1) * 1000.0 * (double)strlen(s);
    Append(b);
}
static double Sum(void) { return g_sum; }
static const char* Last(void) { return g_last; }

/* Returns the record without calling Begin, so the text behind a number form's checksum can be
   read after that form has returned. */
EXPORT const char* testlib_last(void) { return g_last; }
/* Gives the caller a null pointer as a text result, which none of the recording forms does. */
EXPORT const char* testlib_null_text(void) { return NULL; }

/* ---- the call forms ---- */
EXPORT double mixed_1(void) { Begin(); return Sum(); }
/* The digits in these names are read from the right: the last is the return type, the one before
   it is a0, then a1 and so on, with 1 for a number and 2 for a text. This one takes nothing and
   returns a text. */
EXPORT const char* mixed_2(void) { Begin(); return Last(); }
EXPORT double mixed_11(double a0) { Begin(); PutD(a0); return Sum(); }
EXPORT const char* mixed_12(double a0) { Begin(); PutD(a0); return Last(); }
EXPORT double mixed_21(const char* a0) { Begin(); PutS(a0); return Sum(); }
EXPORT const char* mixed_22(const char* a0) { Begin(); PutS(a0); return Last(); }
EXPORT double mixed_111(double a0, double a1) { Begin(); PutD(a0); PutD(a1); return Sum(); }
EXPORT const char* mixed_112(double a0, double a1) { Begin(); PutD(a0); PutD(a1); return Last(); }
/* Here the digits 2, 1, 1 mean a text a1, a number a0 and a number result. With 3 and "ab" the sum
   is 1 * 3 + 2 * 1000 * 2 = 4003. */
EXPORT double mixed_211(double a0, const char* a1) { Begin(); PutD(a0); PutS(a1); return Sum(); }
/* Same arguments as the form above with the record returned instead: 3 and "ab" give 3,'ab'. The
   calls to PutD and PutS must follow the parameter order, since the position is counted and not
   passed. */
EXPORT const char* mixed_212(double a0, const char* a1) { Begin(); PutD(a0); PutS(a1); return Last(); }
EXPORT double mixed_121(const char* a0, double a1) { Begin(); PutS(a0); PutD(a1); return Sum(); }
EXPORT const char* mixed_122(const char* a0, double a1) { Begin(); PutS(a0); PutD(a1); return Last(); }
EXPORT double mixed_221(const char* a0, const char* a1) { Begin(); PutS(a0); PutS(a1); return Sum(); }
EXPORT const char* mixed_222(const char* a0, const char* a1) { Begin(); PutS(a0); PutS(a1); return Last(); }
EXPORT double mixed_1111(double a0, double a1, double a2) { Begin(); PutD(a0); PutD(a1); PutD(a2); return Sum(); }
EXPORT const char* mixed_1112(double a0, double a1, double a2) { Begin(); PutD(a0); PutD(a1); PutD(a2); return Last(); }
EXPORT double mixed_2111(double a0, double a1, const char* a2) { Begin(); PutD(a0); PutD(a1); PutS(a2); return Sum(); }
EXPORT const char* mixed_2112(double a0, double a1, const char* a2) { Begin(); PutD(a0); PutD(a1); PutS(a2); return Last(); }
EXPORT double mixed_1211(double a0, const char* a1, double a2) { Begin(); PutD(a0); PutS(a1); PutD(a2); return Sum(); }
EXPORT const char* mixed_1212(double a0, const char* a1, double a2) { Begin(); PutD(a0); PutS(a1); PutD(a2); return Last(); }
EXPORT double mixed_2211(double a0, const char* a1, const char* a2) { Begin(); PutD(a0); PutS(a1); PutS(a2); return Sum(); }
EXPORT const char* mixed_2212(double a0, const char* a1, const char* a2) { Begin(); PutD(a0); PutS(a1); PutS(a2); return Last(); }
EXPORT double mixed_1121(const char* a0, double a1, double a2) { Begin(); PutS(a0); PutD(a1); PutD(a2); return Sum(); }
EXPORT const char* mixed_1122(const char* a0, double a1, double a2) { Begin(); PutS(a0); PutD(a1); PutD(a2); return Last(); }
EXPORT double mixed_2121(const char* a0, double a1, const char* a2) { Begin(); PutS(a0); PutD(a1); PutS(a2); return Sum(); }
EXPORT const char* mixed_2122(const char* a0, double a1, const char* a2) { Begin(); PutS(a0); PutD(a1); PutS(a2); return Last(); }
EXPORT double mixed_1221(const char* a0, const char* a1, double a2) { Begin(); PutS(a0); PutS(a1); PutD(a2); return Sum(); }
EXPORT const char* mixed_1222(const char* a0, const char* a1, double a2) { Begin(); PutS(a0); PutS(a1); PutD(a2); return Last(); }
EXPORT double mixed_2221(const char* a0, const char* a1, const char* a2) { Begin(); PutS(a0); PutS(a1); PutS(a2); return Sum(); }
EXPORT const char* mixed_2222(const char* a0, const char* a1, const char* a2) { Begin(); PutS(a0); PutS(a1); PutS(a2); return Last(); }
/* From here the forms take four arguments in each mix of numbers and texts. Common 64-bit calling
   conventions pass doubles and pointers in separate register sets, so a caller that gets one type
   wrong shifts the arguments after it, and the weights make that visible. */
EXPORT double mixed_11111(double a0, double a1, double a2, double a3) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_11112(double a0, double a1, double a2, double a3) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); return Last(); }
EXPORT double mixed_21111(double a0, double a1, double a2, const char* a3) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_21112(double a0, double a1, double a2, const char* a3) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutS(a3); return Last(); }
EXPORT double mixed_12111(double a0, double a1, const char* a2, double a3) { Begin(); PutD(a0); PutD(a1); PutS(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_12112(double a0, double a1, const char* a2, double a3) { Begin(); PutD(a0); PutD(a1); PutS(a2); PutD(a3); return Last(); }
EXPORT double mixed_22111(double a0, double a1, const char* a2, const char* a3) { Begin(); PutD(a0); PutD(a1); PutS(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_22112(double a0, double a1, const char* a2, const char* a3) { Begin(); PutD(a0); PutD(a1); PutS(a2); PutS(a3); return Last(); }
EXPORT double mixed_11211(double a0, const char* a1, double a2, double a3) { Begin(); PutD(a0); PutS(a1); PutD(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_11212(double a0, const char* a1, double a2, double a3) { Begin(); PutD(a0); PutS(a1); PutD(a2); PutD(a3); return Last(); }
EXPORT double mixed_21211(double a0, const char* a1, double a2, const char* a3) { Begin(); PutD(a0); PutS(a1); PutD(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_21212(double a0, const char* a1, double a2, const char* a3) { Begin(); PutD(a0); PutS(a1); PutD(a2); PutS(a3); return Last(); }
EXPORT double mixed_12211(double a0, const char* a1, const char* a2, double a3) { Begin(); PutD(a0); PutS(a1); PutS(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_12212(double a0, const char* a1, const char* a2, double a3) { Begin(); PutD(a0); PutS(a1); PutS(a2); PutD(a3); return Last(); }
EXPORT double mixed_22211(double a0, const char* a1, const char* a2, const char* a3) { Begin(); PutD(a0); PutS(a1); PutS(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_22212(double a0, const char* a1, const char* a2, const char* a3) { Begin(); PutD(a0); PutS(a1); PutS(a2); PutS(a3); return Last(); }
EXPORT double mixed_11121(const char* a0, double a1, double a2, double a3) { Begin(); PutS(a0); PutD(a1); PutD(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_11122(const char* a0, double a1, double a2, double a3) { Begin(); PutS(a0); PutD(a1); PutD(a2); PutD(a3); return Last(); }
EXPORT double mixed_21121(const char* a0, double a1, double a2, const char* a3) { Begin(); PutS(a0); PutD(a1); PutD(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_21122(const char* a0, double a1, double a2, const char* a3) { Begin(); PutS(a0); PutD(a1); PutD(a2); PutS(a3); return Last(); }
EXPORT double mixed_12121(const char* a0, double a1, const char* a2, double a3) { Begin(); PutS(a0); PutD(a1); PutS(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_12122(const char* a0, double a1, const char* a2, double a3) { Begin(); PutS(a0); PutD(a1); PutS(a2); PutD(a3); return Last(); }
EXPORT double mixed_22121(const char* a0, double a1, const char* a2, const char* a3) { Begin(); PutS(a0); PutD(a1); PutS(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_22122(const char* a0, double a1, const char* a2, const char* a3) { Begin(); PutS(a0); PutD(a1); PutS(a2); PutS(a3); return Last(); }
EXPORT double mixed_11221(const char* a0, const char* a1, double a2, double a3) { Begin(); PutS(a0); PutS(a1); PutD(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_11222(const char* a0, const char* a1, double a2, double a3) { Begin(); PutS(a0); PutS(a1); PutD(a2); PutD(a3); return Last(); }
EXPORT double mixed_21221(const char* a0, const char* a1, double a2, const char* a3) { Begin(); PutS(a0); PutS(a1); PutD(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_21222(const char* a0, const char* a1, double a2, const char* a3) { Begin(); PutS(a0); PutS(a1); PutD(a2); PutS(a3); return Last(); }
EXPORT double mixed_12221(const char* a0, const char* a1, const char* a2, double a3) { Begin(); PutS(a0); PutS(a1); PutS(a2); PutD(a3); return Sum(); }
EXPORT const char* mixed_12222(const char* a0, const char* a1, const char* a2, double a3) { Begin(); PutS(a0); PutS(a1); PutS(a2); PutD(a3); return Last(); }
EXPORT double mixed_22221(const char* a0, const char* a1, const char* a2, const char* a3) { Begin(); PutS(a0); PutS(a1); PutS(a2); PutS(a3); return Sum(); }
EXPORT const char* mixed_22222(const char* a0, const char* a1, const char* a2, const char* a3) { Begin(); PutS(a0); PutS(a1); PutS(a2); PutS(a3); return Last(); }
/* From five arguments on, all are numbers, and the name gives their count, with r for the checksum
   and s for the record. The values 1 to 5 give 1 + 4 + 9 + 16 + 25 = 55. */
EXPORT double nums5_r(double a0, double a1, double a2, double a3, double a4) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); return Sum(); }
EXPORT const char* nums5_s(double a0, double a1, double a2, double a3, double a4) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); return Last(); }
EXPORT double nums6_r(double a0, double a1, double a2, double a3, double a4, double a5) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); return Sum(); }
EXPORT const char* nums6_s(double a0, double a1, double a2, double a3, double a4, double a5) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); return Last(); }
EXPORT double nums7_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); return Sum(); }
EXPORT const char* nums7_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); return Last(); }
EXPORT double nums8_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); return Sum(); }
EXPORT const char* nums8_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); return Last(); }
/* On x86-64 with the System V convention and on 64-bit ARM, the first eight doubles travel in
   registers and the ninth goes on the stack, so this is the first form that needs both. */
EXPORT double nums9_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); return Sum(); }
EXPORT const char* nums9_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); return Last(); }
EXPORT double nums10_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); return Sum(); }
EXPORT const char* nums10_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); return Last(); }
EXPORT double nums11_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); return Sum(); }
EXPORT const char* nums11_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); return Last(); }
EXPORT double nums12_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); return Sum(); }
EXPORT const char* nums12_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); return Last(); }
EXPORT double nums13_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); return Sum(); }
EXPORT const char* nums13_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); return Last(); }
EXPORT double nums14_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); PutD(a13); return Sum(); }
EXPORT const char* nums14_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); PutD(a13); return Last(); }
EXPORT double nums15_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); PutD(a13); PutD(a14); return Sum(); }
EXPORT const char* nums15_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); PutD(a13); PutD(a14); return Last(); }
/* The longest form. Sixteen ones give 1 + 2 + ... + 16 = 136, so a single lost or swapped argument
   is easy to spot when the values differ. */
EXPORT double nums16_r(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); PutD(a13); PutD(a14); PutD(a15); return Sum(); }
EXPORT const char* nums16_s(double a0, double a1, double a2, double a3, double a4, double a5, double a6, double a7, double a8, double a9, double a10, double a11, double a12, double a13, double a14, double a15) { Begin(); PutD(a0); PutD(a1); PutD(a2); PutD(a3); PutD(a4); PutD(a5); PutD(a6); PutD(a7); PutD(a8); PutD(a9); PutD(a10); PutD(a11); PutD(a12); PutD(a13); PutD(a14); PutD(a15); return Last(); }

/* ---- the runner interface ---- */
typedef void (*PrintFn)(const char* format, ...);
/* n counts entries, and each entry is three variable arguments: a key, a double and a text. The
   compiler can't convert these, so numbers have to be written as doubles. */
typedef int (*MapCreateFn)(int n, ...);
typedef int (*PostFn)(int map, int event);
typedef int (*AddRealFn)(int map, const char* key, double value);
typedef int (*AddTextFn)(int map, const char* key, const char* value);
/* The int result is treated as success when it is not zero, and the path found is read from out. */
typedef int (*ResolveFn)(char* out, int size, const char* path);

/* A copy of the table, so that later calls don't depend on the caller keeping its own. The slots
   are untyped; each use casts to the signature of that slot, and a wrong cast isn't caught by the
   compiler. */
static void* g_slots[99];
static uint64_t g_size;
static int g_inits;
/* Holds a joinable thread only while g_threadStarted is 1. */
static pthread_t g_thread;
static int g_threadStarted;
static double g_event = 70;

/* Runs on the library's own thread: builds a map of two entries and posts it. It reads g_slots
   without a lock, which works because the table is copied before the thread is created. */
static void* PostFromThread(void* unused)
{
    (void)unused;
    /* The first entry carries its value as text with 0.0 as the number, the second carries 42.0
       with a null text. The cast on NULL matters, because a bare NULL may be passed as an int in a
       variable argument list. */
    int map = ((MapCreateFn)g_slots[47])(2, "source", 0.0, "library thread", "answer", 42.0, (const char*)NULL);
    ((PostFn)g_slots[45])(map, (int)g_event);
    return NULL;
}

/* The initialise entry point: keeps a copy of the table, says what it received and posts an
 * event from a thread of its own. */
EXPORT void ZKExtensionInitialise(void* const* table, uint64_t size)
    __asm__("_Z21ZKExtensionInitialisePK17ZKRunnerInterfacem");
/* The assembler label on the declaration exports this C function under the C++ mangled name for a
   function taking a pointer to a constant ZKRunnerInterface and an unsigned long. A caller looking
   up that name finds it only while the label stays as it is. */
EXPORT void ZKExtensionInitialise(void* const* table, uint64_t size)
{
    int nulls = 0, i;
    /* The size is kept for reporting only. The copy and the scan below work on 99 slots whatever
       it says, so the table has to hold at least that many. */
    g_size = size;
    ++g_inits;
    /* This has to come before the print and the thread start below, since both call through
       g_slots. */
    memcpy(g_slots, table, sizeof g_slots);
    for (i = 0; i < 99; ++i)
        if (!table[i]) ++nulls;
    ((PrintFn)g_slots[1])("testlib init %d: size=%llu nulls=%d slot31=%s same78_89=%s\n", g_inits,
                          (unsigned long long)size, nulls, table[31] ? "set" : "null",
                          table[78] == table[89] ? "yes" : "no");
    /* The flag is set only when the thread was really created, so a join never gets an unset
       handle. A second initialisation while the flag is set starts no further thread. */
    if (!g_threadStarted && pthread_create(&g_thread, NULL, PostFromThread, NULL) == 0) g_threadStarted = 1;
}

EXPORT double testlib_init_count(void) { return g_inits; }
EXPORT double testlib_table_size(void) { return (double)g_size; }
/* Waits for the posting thread to finish. The result is 1 even when there was no thread to wait
   for, so it can be called at any point after loading. */
EXPORT double testlib_join(void)
{
    if (g_threadStarted) pthread_join(g_thread, NULL);
    /* A thread may be joined only once. Clearing the flag turns later calls, including the one at
       unload, into no-ops. */
    g_threadStarted = 0;
    return 1;
}

/* A game that never asks for the join still has the thread joined when the library goes. */
__attribute__((destructor)) static void JoinAtUnload(void)
{
    /* A thread still running the library's code when that code is unmapped would crash the
       process, so the unload waits for it. */
    testlib_join();
}

/* Slots 62 and 64 with a caller buffer of the given size. */
EXPORT const char* testlib_resolve(double slot, double size, const char* path)
{
    /* Static because the text is returned to the caller; each call overwrites the one before. */
    static char out[1100];
    char buffer[512];
    int ok;
    /* The fill marks the buffer as untouched, so the code below can tell whether the service wrote
       to it. */
    memset(buffer, 'x', sizeof buffer);
    /* slot picks the service and size is what the service is told about the buffer. It may be
       smaller than the real 512 bytes, or zero, to try its limits, but must not be larger. */
    ok = ((ResolveFn)g_slots[(int)slot])(buffer, (int)size, path);
    /* The buffer is read only when the size was positive and the first byte is no longer the
       filler, as otherwise it has no terminator. A refusal that wrote nothing gives "refused:"
       with nothing after the colon. */
    snprintf(out, sizeof out, "%s:%s", ok ? "ok" : "refused", (int)size > 0 && buffer[0] != 'x' ? buffer : "");
    return out;
}

/* Start and end functions: say so through the table's output service. */
EXPORT double testlib_start(void)
{
    ((PrintFn)g_slots[1])("testlib start\n");
    return 1;
}
/* Like the start function, this works only after initialisation, because the output service comes
   from the copied table. */
EXPORT double testlib_end(void)
{
    ((PrintFn)g_slots[1])("testlib end\n");
    return 1;
}

/* Slots 0 and 1 with the format "%s": the text through both, then through the output service
 * a line of count 'x's between "long " and " end". */
EXPORT double testlib_print(const char* text, double count)
{
    /* Static to keep 64 KB off the stack. */
    static char line[65536];
    int n = (int)count, i;
    ((PrintFn)g_slots[0])("%s\n", text);
    ((PrintFn)g_slots[1])("%s\n", text);
    if (n < 0) n = 0;
    /* Leaves room for the text around the filler: at the limit of 65520 the line takes 5 + 65520 +
       6 = 65531 bytes of 65536. */
    if (n > (int)sizeof line - 16) n = (int)sizeof line - 16;
    memcpy(line, "long ", 5);
    for (i = 0; i < n; ++i) line[5 + i] = 'x';
    /* Six bytes are the five visible ones plus the terminator, which the "%s" print below relies
       on. A count of 3 gives "long xxx end". */
    memcpy(line + 5 + n, " end\n", 6);
    ((PrintFn)g_slots[1])("%s", line);
    return 1;
}

/* Slots 38, 33, 36 and 37: a sprite made for a download, and the download of the image at url
 * into it with the runner's completion and cleanup; the sprite's index. */
typedef void* (*SpriteCreateFn)(int* index, int xOrigin, int yOrigin, int frames, int flags);
typedef void (*HttpGetFn)(const char* url, int unused, void* completion, void* cleanup, void* user);
EXPORT double testlib_sprite_download(const char* url)
{
    /* Filled in by the create service through the pointer passed to it. */
    int index = -1;
    /* The service gives back two things: the sprite's index through the pointer, and a request
       that is passed on as the user pointer for the completion and cleanup functions. */
    void* request = ((SpriteCreateFn)g_slots[38])(&index, 0, 0, 1, 0);
    /* Without a request there is nothing to complete, so no download is started and the caller
       gets -1. */
    if (!request) return -1;
    ((HttpGetFn)g_slots[33])(url, 0, g_slots[36], g_slots[37], request);
    /* The index is returned without looking at how the download went, so it says only that the
       sprite was created. */
    return index;
}

/* ---- the four services handed to a RegisterCallbacks function ---- */
static PostFn g_post;
static MapCreateFn g_create;
static AddRealFn g_addReal;
static AddTextFn g_addText;
static int g_registered;

/* The services arrive as plain pointers in a fixed order: post, create, add number, add text. They
   are kept apart from g_slots, so posting through them doesn't need the initialise entry point. */
EXPORT void testlib_RegisterCallbacks(void* post, void* create, void* addReal, void* addText)
{
    g_post = (PostFn)post;
    g_create = (MapCreateFn)create;
    g_addReal = (AddRealFn)addReal;
    g_addText = (AddTextFn)addText;
    ++g_registered;
}

/* How often the registration ran, which shows a repeated call as well as a missed one. */
EXPORT double testlib_registered(void) { return g_registered; }

EXPORT double testlib_post_callbacks(double event)
{
    int map;
    /* Before registration the result is -1 and no map is made. */
    if (!g_post) return -1;
    map = g_create(1, "via", 0.0, "callbacks");
    /* Both entries are added before the post, so the event carries three: "via" from the creation,
       "n" and "word". */
    g_addReal(map, "n", 7);
    g_addText(map, "word", "seven");
    g_post(map, (int)event);
    /* The map's number is returned so that the caller can match it with the event it receives. */
    return map;
}

/* ---- the built-in signature: result, self, other, argument count, arguments ---- */
struct Value {
    /* The struct is shared with the caller by pointer, so the order and widths must stay: an
       8-byte double, then two 4-byte fields, 16 bytes in all. */
    double val;
    uint32_t flags;
    /* 0 is treated as a number held in val; for other kinds testlib_builtin doesn't read val. */
    uint32_t kind;
};

/* The label is the C++ mangled name of a function whose first parameter is a reference to RValue.
   References are passed as pointers in that ABI, so the C definition can take a struct Value
   pointer. */
EXPORT void testlib_builtin(struct Value* result, void* self, void* other, int argc, struct Value* args)
    __asm__("_Z15testlib_builtinR6RValueP9CInstanceS2_iPS_");
void testlib_builtin(struct Value* result, void* self, void* other, int argc, struct Value* args)
{
    (void)self;
    (void)other;
    /* The count is tested first, so args isn't touched when it is empty. Three arguments starting
       with the number 5 give 305; two arguments starting with a non-number give 200. */
    result->val = argc * 100 + (argc > 0 && args[0].kind == 0 ? args[0].val : 0);
    result->flags = 0;
    /* Kind 0 marks the result as a number, so the caller reads it from val. */
    result->kind = 0;
}

/* Called by the options.ini pre-graphics hook. */
EXPORT void PreGraphicsInitialisation(const char* argument)
{
    /* Prints through the C library and not through the table, so it works before the initialise
       entry point has run. */
    printf("testlib pre-graphics %s\n", argument ? argument : "(null)");
    /* stdout is buffered when it goes to a file or pipe; the flush makes the line appear now and
       not at exit. */
    fflush(stdout);
}

/* The current folder while the library was being loaded, and the current folder now. */
static char g_loadFolder[4096];
/* Constructors run while the library is being loaded, before the loader hands back a handle to
   look up functions with, so the folder is noted ahead of any exported call. */
__attribute__((constructor)) static void NoteLoadFolder(void)
{
    if (!getcwd(g_loadFolder, sizeof g_loadFolder)) strcpy(g_loadFolder, "(unknown)");
}
/* Keeps the folder from load time even if the process has changed it since, so comparing it with
   testlib_current_folder shows a change. */
EXPORT const char* testlib_load_folder(void) { return g_loadFolder; }
EXPORT const char* testlib_current_folder(void)
{
    /* Static so that the returned pointer outlives the call; the next call overwrites it. */
    static char now[4096];
    return getcwd(now, sizeof now) ? now : "(unknown)";
}

/* A text-taking slot of the table called with the function's own text argument, which is null
 * when the game passes a number: 2 when the call came back with a null text, 1 with a text. */
typedef void (*TextFn)(const char* text);
/* The types here describe the shape of a call, not one service, so slots with the same parameters
   share a type. */
typedef int (*TextIntFn)(const char* text);
typedef int (*TextOutFn)(const char* text, int* out);
typedef int (*TextTextFn)(const char* a, const char* b);
typedef int (*MapKeyFn)(int map, const char* key, double value);
typedef int (*MapKeyTextFn)(int map, const char* key, const char* value);
typedef int (*MapKeyBoolFn)(int map, const char* key, int value);
typedef void (*StructCreateFn)(struct Value* result);
typedef void (*StructAddFn)(struct Value* s, const char* name, double value);
typedef void (*StructAddTextFn)(struct Value* s, const char* name, const char* value);
typedef void* (*StructGetFn)(struct Value* s, const char* name);
typedef void (*AllowAddFn)(const char* path, int folder);
typedef void* (*MutexCreateFn)(const char* name);
typedef void (*MutexFn)(void* m);
typedef void* (*TextDupFn)(const char* text);
/* The slot number selects both the service and the way to call it, so a new slot needs a case with
   the right signature. Service results are dropped: the answer says only that the call came back. */
EXPORT double testlib_text_slot(double slot, const char* text)
{
    const int n = (int)slot;
    int id = 0;
    struct Value s;
    /* Zeroed so that the struct services never see stack leftovers. */
    memset(&s, 0, sizeof s);
    switch (n) {
        case 0: case 1: case 3: ((PrintFn)g_slots[n])(text); break;
        case 2: case 61: case 63: case 81: case 82: case 84: case 30: ((TextIntFn)g_slots[n])(text); break;
        /* What slot 7 returns goes straight to slot 6, so nothing from the call is kept here.
           MutexFn is used only because it has the fitting shape, one pointer and no result. */
        case 7: ((MutexFn)g_slots[6])(((TextDupFn)g_slots[7])(text)); break;
        case 32: ((TextOutFn)g_slots[n])(text, &id); break;
        /* The mutex made by slot 41 is passed at once to slot 42 and is not used in between. */
        case 41: ((MutexFn)g_slots[42])(((MutexCreateFn)g_slots[41])(text)); break;
        case 67: case 68: case 69: case 70: ((TextFn)g_slots[n])(text); break;
        case 83: ((AllowAddFn)g_slots[n])(text, 1); break;
        /* The same text goes into both parameters, so a null reaches both at once. */
        case 95: case 96: ((TextTextFn)g_slots[n])(text, text); break;
        /* These need a map to work on, so an empty one is made first and the text is used as its
           key. */
        case 48: case 50: {
            int map = ((MapCreateFn)g_slots[47])(0);
            ((MapKeyFn)g_slots[n])(map, text, 1.0);
            break;
        }
        /* The text is tried in both places, first as the value under "k" and then as the key, so a
           null is tested in each. */
        case 49: {
            int map = ((MapCreateFn)g_slots[47])(0);
            ((MapKeyTextFn)g_slots[n])(map, "k", text);
            ((MapKeyTextFn)g_slots[n])(map, text, "v");
            break;
        }
        case 72: {
            int map = ((MapCreateFn)g_slots[47])(0);
            ((MapKeyBoolFn)g_slots[n])(map, text, 1);
            break;
        }
        /* Slot 75 has to set up s first, since the three services work on an existing struct. Slot
           80 gets the text once as the value and once as the member name. */
        case 77: case 91: case 80: {
            ((StructCreateFn)g_slots[75])(&s);
            if (n == 77) ((StructAddFn)g_slots[n])(&s, text, 1.0);
            else if (n == 80) { ((StructAddTextFn)g_slots[n])(&s, "k", text); ((StructAddTextFn)g_slots[n])(&s, text, "v"); }
            else ((StructGetFn)g_slots[n])(&s, text);
            break;
        }
        /* A slot that isn't listed is not called, because its signature isn't known here. */
        default: return -1;
    }
    return text ? 1 : 2;
}

/* The struct services on the first argument as it came from the game: a member added, looked up
 * and listed; the member count. */
typedef int (*MemberNamesFn)(struct Value* s, const char** names, int* count);
EXPORT void testlib_builtin_struct(struct Value* result, void* self, void* other, int argc, struct Value* args)
    __asm__("_Z22testlib_builtin_structR6RValueP9CInstanceS2_iPS_");
/* Works on the caller's own first argument, not on a copy, so the member "added" is put into the
   struct that was passed in. The member is added before the lookup and the listing so that both
   have something to find. */
void testlib_builtin_struct(struct Value* result, void* self, void* other, int argc, struct Value* args)
{
    const char* names[4];
    /* Starts as the number of pointers names can hold and must be changed together with that
       array. */
    int count = 4;
    (void)self;
    (void)other;
    /* Set ahead of the argument check, so a call without arguments returns the number -1 and not
       an unset result. */
    result->val = -1;
    result->flags = 0;
    result->kind = 0;
    if (argc < 1) return;
    ((StructAddFn)g_slots[77])(&args[0], "added", 1.0);
    ((StructGetFn)g_slots[91])(&args[0], "added");
    /* The result is the return value of the listing service; the names and the updated count are
       not used. */
    result->val = ((MemberNamesFn)g_slots[92])(&args[0], names, &count);
}
