/* Ids of the installer dialog templates and of the controls a host addresses in them.
 * Shared by the resource script and by C/C++ code, so only #defines belong here. */
#ifndef KAVREL_DIALOG_IDS_H
#define KAVREL_DIALOG_IDS_H

#define IDD_REGISTRATION 100
#define IDD_SINGLE_ENTRY 200
#define IDD_WEB_SERVER 12030

/* The frame all three pages share. Next is the system's OK id; Cancel is deliberately not IDCANCEL,
 * so that Escape and the close box reach the host as a different command from the button. */
#define IDC_NEXT 1
#define IDC_CANCEL 9
#define IDC_BACK 12
#define IDC_PICTURE 1200
#define IDC_SEPARATOR 1300

/* Registration page. The SMTP entry stands before the password entries but was numbered after them. */
#define IDC_USER_NAME 101
#define IDC_COMPANY 102
#define IDC_PHONE 103
#define IDC_CONTACT_EMAIL 104
#define IDC_ADMIN_EMAIL 105
#define IDC_PASSWORD 106
#define IDC_CONFIRM_PASSWORD 107
#define IDC_SMTP_SERVER 108

/* Single-entry and web server pages. */
#define IDC_ENTRY 201
#define IDC_DESCRIPTION 202
#define IDC_SERVER_EMWACS 203
#define IDC_SERVER_IIS 204
#define IDC_SERVER_NETSCAPE 205
#define IDC_SERVER_PURVEYOR 206
#define IDC_SERVER_WEBSITE 207
#define IDC_SERVER_OTHER 208

#endif
