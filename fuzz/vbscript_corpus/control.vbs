' Flow, procedures and error handling.
Function Factorial(n)
  If n <= 1 Then
    Factorial = 1
  Else
    Factorial = n * Factorial(n - 1)
  End If
End Function

Sub Swap(a, b)
  Dim t : t = a : a = b : b = t
End Sub

Function SafeDivide(a, b)
  On Error Resume Next
  SafeDivide = a / b
  If Err.Number <> 0 Then SafeDivide = "n/a (" & Err.Description & ")"
End Function

Dim x, y, i, acc
x = "left" : y = "right"
Swap x, y
WScript.Echo x, y
WScript.Echo Factorial(10), TypeName(Factorial(10)), Factorial(13), TypeName(Factorial(13))
WScript.Echo SafeDivide(1, 4), SafeDivide(1, 0)

acc = ""
For i = 1 To 20
  If i Mod 15 = 0 Then
    acc = acc & "FizzBuzz "
  ElseIf i Mod 5 = 0 Then
    acc = acc & "Buzz "
  ElseIf i Mod 3 = 0 Then
    acc = acc & "Fizz "
  Else
    acc = acc & i & " "
  End If
Next
WScript.Echo RTrim(acc)

Dim grid(2, 2), r, c, row
For r = 0 To 2
  For c = 0 To 2
    grid(r, c) = r * 3 + c
  Next
Next
For r = 0 To 2
  row = ""
  For c = 0 To 2 : row = row & grid(r, c) & " " : Next
  WScript.Echo Trim(row)
Next

Dim queue()
ReDim queue(-1)
For i = 1 To 4
  ReDim Preserve queue(UBound(queue) + 1)
  queue(UBound(queue)) = i * i
Next
WScript.Echo "queue: " & Join(queue, ",") & " size " & (UBound(queue) + 1)

i = 0
Do
  i = i + 1
Loop Until i * i > 50
WScript.Echo "first square over 50: " & i

Execute "Function Cube(v) : Cube = v ^ 3 : End Function"
WScript.Echo Eval("Cube(3) + 1"), 17 \ 5, 17 Mod 5, 2 ^ 8, -7 \ 2
