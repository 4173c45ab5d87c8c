# Prints the golden tables of tests/imaging/blend_mode_test.cpp.
#
# Each mode is evaluated from its formula on fractions of full scale, in exact rational
# arithmetic, independently of the C++ code under test; only hsl_to_rgb's rounding of its
# results to single precision is reproduced, because the modes mix those rounded values in.
# Run: python3 tests/imaging/blend_mode_golden.py
from fractions import Fraction as F
import struct

W = (F('0.292687786'), F('0.552149646'), F('0.155162568'))

def f32(x):
    return F(struct.unpack('f', struct.pack('f', float(x)))[0])

def lum(p):  # alpha-weighted luminance, fraction
    r, g, b, a = p
    return (W[0]*r + W[1]*g + W[2]*b) * a

def rgb_to_hsl(r, g, b):
    mx, mn = max(r, g, b), min(r, g, b)
    l = (mx + mn) / 2
    if mx == mn:
        return F(0), F(0), l
    d = mx - mn
    s = d / ((-mx - mn) + 2) if l > F(1, 2) else d / (mx + mn)
    if r == mx: h = (g - b) / d
    elif g == mx: h = (b - r) / d + 2
    else: h = (r - g) / d + 4
    if h < 0: h += 6
    return h, s, l

def hsl_to_rgb(h, s, l):
    m2 = (l + s) - l*s if l > F(1, 2) else (s + 1) * l
    if s == 0:
        return f32(l), f32(l), f32(l)
    m1 = (l + l) - m2
    def ch(x):
        if x < 0: x += 6
        elif x > 6: x -= 6
        if x < 1: return (m2 - m1) * x + m1
        if x < 3: return m2
        if x < 4: return (4 - x) * (m2 - m1) + m1
        return m1
    return f32(ch(h + 2)), f32(ch(h)), f32(ch(h - 2))

def unpremultiply(c, a):
    return [x / a for x in c] if a > 0 else c

def raise_(c, a):
    m = max(c)
    if a >= m:
        return (unpremultiply(c, a), a)
    if m >= 1 or m == 0:
        return (c, F(1))
    return ([x / m for x in c], m)

def clamp01(x):
    return F(0) if x < 0 else (x if x <= 1 else F(1))

def blend(S, E, mode):
    s, sa = S[:3], S[3]
    e, ea = E[:3], E[3]
    sp = [x * sa for x in s]
    ep = [x * ea for x in e]
    if mode < 1 or mode > 22:
        return list(E)
    if mode == 1:
        c = [s[i]*sa*(1-ea) + e[i]*ea for i in range(3)]
        a = ea + sa*(1-ea)
        return unpremultiply(c, a) + [a]
    if mode == 13:
        return list(E) if lum(E) > lum(S) else list(S)
    if mode == 14:
        return list(E) if lum(E) < lum(S) else list(S)
    if mode in (19, 20, 21, 22):
        L = lum(E)
        a = {19: clamp01(sa + L), 20: max(sa - L, F(0)), 21: clamp01(sa * L), 22: clamp01(L)}[mode]
        return list(s) + [a]
    if mode == 4:
        def o(i):
            if sp[i] < F(1, 2):
                return 2*sp[i]*e[i]
            return 1 - 2*(1 - min(sp[i], F(1)))*(1 - min(e[i], F(1)))
        c = [ea*o(i) + (1-ea)*sp[i] + (1-sa)*ep[i] for i in range(3)]
        a = clamp01(sa)
        return unpremultiply(c, a) + [a]
    a = sa
    if mode == 2:
        k = 1 - ea*min(max(e), F(1))
        c = [k*sp[i] + (1-k)*ep[i] for i in range(3)]
    elif mode == 3:
        c = [sp[i] + ep[i] - min(sp[i], F(1))*min(ep[i], F(1)) for i in range(3)]
    elif mode == 5:
        c = [sp[i] + ep[i] for i in range(3)]
    elif mode == 6:
        c = [max(sp[i] - ep[i], F(0)) for i in range(3)]
    elif mode == 7:
        c = [(1-ea)*sp[i] + ea*sp[i]*e[i] + (1-sa)*ep[i] for i in range(3)]
        a = sa + (1-sa)*ea
    elif mode == 8:
        c = [ea*sp[i]/(ep[i] + F('0.0001')) + (1-ea)*sp[i] for i in range(3)]
    elif mode == 9:
        c = [abs(sp[i] - ep[i]) for i in range(3)]
    elif mode == 10:
        c = [(1-ep[i])*sp[i] + (1-sp[i])*ep[i] for i in range(3)]
    elif mode == 11:
        c = [max(sp[i], ep[i]) for i in range(3)]
    elif mode == 12:
        c = [ea*min(sp[i], ep[i]) + (1-ea)*sp[i] for i in range(3)]
    else:  # 15..18
        hs, ss, ls = rgb_to_hsl(*sp)
        he, se, le = rgb_to_hsl(*ep)
        if mode == 15:
            x = hsl_to_rgb(he, F(0) if se == 0 else ss, ls)
        elif mode == 16:
            x = hsl_to_rgb(hs, se, ls)
        elif mode == 17:
            x = hsl_to_rgb(he, se, ls)
        else:
            x = hsl_to_rgb(he, ss, le)
        c = [ea*x[i] + (1-ea)*sp[i] + (1-sa)*ep[i] for i in range(3)]
        a = sa + (1-sa)*ea
    c, a = raise_(c, a)
    return list(c) + [a]

def fmt(x):
    return repr(float(x))


def emit(name, pairs, mx, integer_inputs):
    print("const BlendCase %s[] = {" % name)
    for mode in range(1, 24):
        for S, E in pairs:
            R = [x * mx for x in blend([F(v) / mx for v in S], [F(v) / mx for v in E], mode)]
            ins = lambda p: ", ".join(str(v) if integer_inputs else fmt(v) for v in p)
            print("    {%d, {%s}, {%s},\n     {%s}}," % (mode, ins(S), ins(E),
                                                     ", ".join(fmt(v) for v in R)))
    print("};")


PAIRS8 = [((200, 100, 50, 180), (60, 220, 140, 150)),   # both partly transparent
          ((30, 160, 240, 255), (250, 40, 90, 255)),    # both opaque
          ((120, 120, 120, 90), (10, 200, 30, 40))]     # grey source, faint effect
emit("kGolden8", PAIRS8, 255, True)
emit("kGoldenFloatAboveFullScale",
     [((F('0.8'), F('0.3'), F('0.1'), F(1)), (F('1.5'), F('0.2'), F('0.7'), F('0.6')))], 1, False)
# Light above full scale over light above full scale (float): greys both ways round, the
# pattern's bright disc under a dimmer bloom, colours, a half-covering effect and a half-covering
# source.
emit("kGoldenFloatSuperwhite",
     [((F(3), F(3), F(3), F(1)), (F(2), F(2), F(2), F(1))),
      ((F(2), F(2), F(2), F(1)), (F(3), F(3), F(3), F(1))),
      ((F('3.94'), F('3.94'), F('3.94'), F(1)), (F('1.5'), F('1.5'), F('1.5'), F(1))),
      ((F('1.2'), F(3), F(2), F(1)), (F(4), F('1.5'), F('2.5'), F(1))),
      ((F('1.2'), F(3), F(2), F(1)), (F(4), F('1.5'), F('2.5'), F('0.5'))),
      ((F(3), F('2.5'), F(2), F('0.5')), (F(2), F(2), F(2), F(1)))], 1, False)
