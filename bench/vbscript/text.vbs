' Split/Join/Replace text workload: 20,000 sensor lines taken apart and rebuilt.
Dim t, i, line, parts, joined, total, hasJoin

' Some engines lack Join; they rebuild the line with a loop instead (reported by the name).
hasJoin = True
On Error Resume Next
joined = Join(Array("a", "b"), "|")
If Err.Number <> 0 Then hasJoin = False
On Error GoTo 0

Function LoopJoin(items, separator)
  Dim k, s
  s = items(0)
  For k = 1 To UBound(items)
    s = s & separator & items(k)
  Next
  LoopJoin = s
End Function

t = Timer
total = 0
For i = 1 To 20000
  line = "sensor" & i & ";temp=21." & (i Mod 10) & ";hum=40;state=ON;room=lounge"
  parts = Split(line, ";")
  If hasJoin Then
    joined = Join(parts, "|")
  Else
    joined = LoopJoin(parts, "|")
  End If
  joined = Replace(joined, "=", ":")
  joined = Replace(joined, "ON", "OFF")
  total = total + Len(joined) + UBound(parts)
Next
t = Timer - t
If hasJoin Then
  WScript.Echo "text " & FormatNumber(t, 3, True, False, False) & " " & total
Else
  WScript.Echo "text(loop-join) " & FormatNumber(t, 3, True, False, False) & " " & total
End If
