' 1,000,000-step arithmetic loop.
Dim t, i, x
t = Timer
x = 0
For i = 1 To 1000000
  x = x + (i Mod 7) * 3 - 1
Next
t = Timer - t
WScript.Echo "arith " & FormatNumber(t, 3, True, False, False) & " " & x
