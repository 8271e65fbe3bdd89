' 100,000 Dictionary insertions.
Dim t, i, d
t = Timer
Set d = CreateObject("Scripting.Dictionary")
For i = 1 To 100000
  d.Add "key" & i, i
Next
t = Timer - t
WScript.Echo "dict " & FormatNumber(t, 3, True, False, False) & " " & d.Count
