' Parsing messages and building text.
Dim msg, lines, line, parts, fields, re, m, total

msg = "temp=21.5" & vbCrLf & "hum=40" & vbCrLf & "state=ON" & vbCrLf & "bad line"
Set fields = CreateObject("Scripting.Dictionary")
fields.CompareMode = vbTextCompare
For Each line In Split(msg, vbCrLf)
  parts = Split(line, "=", 2)
  If UBound(parts) = 1 Then
    fields(Trim(parts(0))) = parts(1)
  Else
    WScript.Echo "skipped: [" & line & "]"
  End If
Next
WScript.Echo "TEMP is " & fields("TEMP") & ", numeric: " & IsNumeric(fields("temp"))
WScript.Echo "state lower: " & LCase(fields("State")) & ", padded: [" & Right(Space(6) & fields("hum"), 6) & "]"

Set re = New RegExp
re.Pattern = "(\d+)\.(\d+)"
re.Global = True
total = 0
For Each m In re.Execute("a 1.5 b 22.25 c 3.75")
  total = total + CDbl(m.Value)
  WScript.Echo m.FirstIndex & ": " & m.SubMatches(0) & "|" & m.SubMatches(1)
Next
WScript.Echo "total " & total & " as " & FormatNumber(total, 1) & " / " & FormatCurrency(total)

Dim words, i, s
words = Split("the quick brown fox", " ")
For i = LBound(words) To UBound(words)
  words(i) = UCase(Left(words(i), 1)) & Mid(words(i), 2)
Next
s = Join(words, "")
WScript.Echo s, Len(s), InStr(s, "Brown"), StrReverse(s)
WScript.Echo Replace(Replace("a-b_c", "-", " "), "_", " "), String(3, "=") & ">"
WScript.Echo Hex(48879), Oct(64), Chr(72) & Chr(105), Asc("z")
