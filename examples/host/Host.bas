Attribute VB_Name = "Host"
' Host.bas: SignEX from VB6. Add it to a project (Project > Add File), call SignInvoice, and
' make the package's bin folder the program's own or put it on PATH (see below).
Private Declare Function SignEX Lib "Varnotte.dll" (ByVal pin As String, _
    ByVal invoiceXml As String, ByVal signature As String, ByVal errorMsg As String) As Long
Private Declare Function VerifySignEX Lib "Varnotte.dll" (ByVal invoiceXml As String, _
    ByVal errorMsg As String) As Long
Private Declare Function GetCertInfoEx Lib "Varnotte.dll" (ByVal item As Long, _
    ByVal certInfo As String, ByVal errorMsg As String) As Long

Private Function CutZ(ByVal s As String) As String
    CutZ = Left$(s, InStr(s & vbNullChar, vbNullChar) - 1)
End Function

Private Sub SignInvoice(ByVal pin As String, ByVal xml As String)
    ' VB6 hands ByVal strings over in the ANSI code page: GBK on a Chinese Windows.
    Dim sig As String, msg As String, r As Long
    sig = String$(8192, vbNullChar)
    msg = String$(257, vbNullChar)
    r = SignEX(pin, xml, sig, msg)
    If r = 0 Then
        MsgBox "signature: " & CutZ(sig)
    Else
        MsgBox r & ": " & CutZ(msg)
    End If
End Sub
