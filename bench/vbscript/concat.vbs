' 20,000 string concatenations.
Dim t, i, s
t = Timer
s = ""
For i = 1 To 20000
  s = s & "x" & (i Mod 10)
Next
t = Timer - t
WScript.Echo "concat " & FormatNumber(t, 3, True, False, False) & " " & Len(s)
