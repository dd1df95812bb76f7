#pragma once
// Every page of the new-job wizard at once: what the program registers at
// its start, and what tests that show the whole wizard register.

// Makes the wizard use its fax, SMS, e-mail, recipients, send-option and
// summary pages.
void RegisterWizardPages();
